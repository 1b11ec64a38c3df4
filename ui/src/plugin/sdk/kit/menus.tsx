// Popovers and menus: a button opening a small dialog or a free panel, a
// button opening a menu of actions, the layout of a menu item (icon, label,
// note, shortcut, check), and a menu opened with the right button, the
// Menu key or Shift+F10 where the pointer or the focus is.
import { useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function PopoverDialog({ label, title, children, className = 'btn' }: {
  label: ReactNode;
  title: string;
  children: ReactNode | ((close: () => void) => ReactNode);
  className?: string;
}) {
  return (
    <Aria.DialogTrigger>
      <Aria.Button className={className}>{label}</Aria.Button>
      <Aria.Popover className="popover kit-popover">
        <Aria.Dialog className="kit-popover-dialog" aria-label={title}>
          {({ close }) => (
            <>
              <Aria.Heading slot="title" className="kit-card-title">{title}</Aria.Heading>
              {typeof children === 'function' ? children(close) : children}
            </>
          )}
        </Aria.Dialog>
      </Aria.Popover>
    </Aria.DialogTrigger>
  );
}

// A panel that stays open while the rest of the page is used (not modal);
// Escape or the button closes it.
export function PopoverButton({ label, icon, children, ariaLabel }: {
  label?: ReactNode;
  icon?: string;
  children: ReactNode;
  ariaLabel?: string;
}) {
  const trigger = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <Aria.Button ref={trigger} className="btn" aria-label={ariaLabel} aria-expanded={open} onPress={() => setOpen((o) => !o)}>
        {icon && <Icon name={icon} />}{label}
      </Aria.Button>
      <Aria.Popover className="popover kit-popover" triggerRef={trigger} isOpen={open} onOpenChange={setOpen} isNonModal>
        <Aria.Dialog className="kit-popover-dialog" aria-label={ariaLabel ?? (typeof label === 'string' ? label : 'Panel')}>
          {children}
        </Aria.Dialog>
      </Aria.Popover>
    </>
  );
}

export function MenuItemContent({ icon, label, note, shortcut, checked }: {
  icon?: string;
  label: string;
  note?: string;
  shortcut?: string;
  checked?: boolean;
}) {
  return (
    <>
      {checked !== undefined && <span className="menu-check" aria-hidden="true">{checked ? <Icon name="check" /> : null}</span>}
      {icon && <Icon name={icon} />}
      <span className="kit-menu-text">
        <Aria.Text slot="label">{label}</Aria.Text>
        {note && <Aria.Text slot="description" className="kit-muted kit-menu-note">{note}</Aria.Text>}
      </span>
      {shortcut && <kbd className="kit-shortcut">{shortcut}</kbd>}
    </>
  );
}

export interface MenuAction {
  id: string;
  label: string;
  icon?: string;
  note?: string;
  shortcut?: string;
  checked?: boolean;
  disabled?: boolean;
}

function ActionMenu({ items, onAction, label }: { items: MenuAction[]; onAction: (id: string) => void; label: string }) {
  return (
    <Aria.Menu className="menu" aria-label={label} items={items} onAction={(k) => onAction(String(k))}
      disabledKeys={items.filter((i) => i.disabled).map((i) => i.id)}>
      {(item) => (
        <Aria.MenuItem id={item.id} textValue={item.label} className="menu-item">
          <MenuItemContent icon={item.icon} label={item.label} note={item.note} shortcut={item.shortcut} checked={item.checked} />
        </Aria.MenuItem>
      )}
    </Aria.Menu>
  );
}

export function MenuButton({ label, icon, items, onAction, ariaLabel }: {
  label?: ReactNode;
  icon?: string;
  items: MenuAction[];
  onAction: (id: string) => void;
  ariaLabel?: string;
}) {
  const name = ariaLabel ?? (typeof label === 'string' ? label : 'Menu');
  return (
    <Aria.MenuTrigger>
      <Aria.Button className="btn" aria-label={ariaLabel}>{icon && <Icon name={icon} />}{label}<Icon name="expand_more" /></Aria.Button>
      <Aria.Popover className="popover"><ActionMenu items={items} onAction={onAction} label={name} /></Aria.Popover>
    </Aria.MenuTrigger>
  );
}

export function ContextMenu({ items, onAction, children, label = 'Actions' }: {
  items: MenuAction[];
  onAction: (id: string) => void;
  children: ReactNode;
  label?: string;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const openAt = (x: number, y: number) => {
    const box = area.current?.getBoundingClientRect();
    setAt({ x: x - (box?.left ?? 0), y: y - (box?.top ?? 0) });
  };
  const onContext = (e: MouseEvent) => {
    e.preventDefault();
    openAt(e.clientX, e.clientY);
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'ContextMenu' && !(e.key === 'F10' && e.shiftKey)) return;
    e.preventDefault();
    const box = (e.target as HTMLElement).getBoundingClientRect();
    openAt(box.left + 8, box.bottom);
  };
  return (
    <div ref={area} className="kit-context-area" onContextMenu={onContext} onKeyDown={onKey}>
      {children}
      <span ref={anchor} className="kit-context-anchor" style={{ left: at?.x ?? 0, top: at?.y ?? 0 }} />
      <Aria.Popover className="popover" triggerRef={anchor} isOpen={at !== null} onOpenChange={(o) => !o && setAt(null)}
        placement="bottom start" offset={2}>
        <ActionMenu items={items} label={label} onAction={(id) => {
          setAt(null);
          onAction(id);
        }} />
      </Aria.Popover>
    </div>
  );
}
