import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Button, Menu, MenuItem, MenuTrigger, Popover, Separator } from 'react-aria-components';
import { reorderShownPins } from '../chips/sidebar_pins';
import { LIFT_SCALE, PinDrag, fitScale, moveBefore } from './pin_drag';
import { Icon } from '../ui/Icon';
import { ProfileMenuItems, type ProfileMenuProps } from './ProfileMenu';
import { PinnedChip } from './PinnedChip';
import { type ChipTab, tabSlots } from '../chips/chip_tabs';

export interface NavItem {
  id: string;
  label: string;
  icon: string;
}

export interface PinItem {
  pinId: string;
  label: string;
}

interface SidebarProps extends ProfileMenuProps {
  items: NavItem[];
  tabs: ChipTab[];
  pins: PinItem[];
  openChip: string | null;
  onOpenPin: (pinId: string) => void;
  current: string;
  unread: number;
  onNavigate: (view: string) => void;
  onBell: () => void;
  userInitials: string;
}

export function bellCount(n: number): string {
  return n > 99 ? '99+' : String(n);
}

// The bell is named by the label it shows, so that "Alerts" spoken or typed
// finds it; the count of unread entries follows.
export function bellName(unread: number): string {
  return unread > 0 ? `Alerts, ${bellCount(unread)} unread` : 'Alerts';
}

function NavButton({ item, current, onNavigate }: { item: NavItem; current: string; onNavigate: (v: string) => void }) {
  return (
    <Button
      className="nav-item"
      data-view={item.id}
      aria-current={current === item.id ? 'page' : undefined}
      onPress={() => onNavigate(item.id)}
    >
      <Icon name={item.icon} />
      <span className="nav-label">{item.label}</span>
    </Button>
  );
}

class PinSlots {
  slots: (HTMLDivElement | null)[] = [];
  shown: string[] = [];
  dropped = false;
  show(ids: string[]): void {
    this.shown = ids;
  }
}

// The pins, each movable by holding it and dragging.
function PinList({ pins, current, onOpenPin }: {
  pins: PinItem[]; current: (pinId: string) => boolean; onOpenPin: (pinId: string) => void;
}) {
  // What the drag reads when the pointer moves: the slots as drawn and the
  // pins they hold.
  const [seen] = useState(() => new PinSlots());
  const [lift, setLift] = useState<{ index: number; dy: number } | null>(null);
  const [drag] = useState(() => new PinDrag({
    middles: () => seen.slots.slice(0, seen.shown.length).map((el) => {
      const r = el?.getBoundingClientRect();
      return r ? r.top + r.height / 2 : 0;
    }),
    lifted: (index, dy) => setLift(index === null ? null : { index, dy }),
    dropped: (from, before) => {
      seen.dropped = true;
      reorderShownPins(moveBefore(seen.shown, from, before));
    },
  }));
  useEffect(() => {
    seen.show(pins.map((pin) => pin.pinId));
  }, [pins, seen]);
  useEffect(() => {
    const move = (e: PointerEvent) => drag.move(e.clientX, e.clientY);
    const up = (e: PointerEvent) => drag.up(e.clientY);
    const cancel = () => drag.stop();
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    return () => {
      drag.stop();
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
    };
  }, [drag]);
  return pins.map((pin, i) => (
    <div key={pin.pinId} className="pin-slot" ref={(el) => { seen.slots[i] = el; }}
      data-lifted={lift?.index === i ? '' : undefined}
      style={lift?.index === i ? { transform: `translateY(${lift.dy}px) scale(${LIFT_SCALE})` } : undefined}
      onPointerDownCapture={(e) => {
        if (e.button !== 0) return;
        seen.dropped = false;
        drag.down(i, e.clientX, e.clientY);
      }}>
      <PinnedChip pinId={pin.pinId} label={pin.label} current={current(pin.pinId)}
        onOpen={() => {
          // The press that ends a drag opens nothing.
          if (seen.dropped) seen.dropped = false;
          else onOpenPin(pin.pinId);
        }} />
    </div>
  ));
}

// When the items do not fit the sidebar's height they shrink together.
function useFitScale(nav: React.RefObject<HTMLElement | null>, count: number): number {
  const [scale, setScale] = useState(1);
  const current = useRef(1);
  useLayoutEffect(() => {
    const el = nav.current;
    if (!el) return;
    const measure = () => {
      const items = Array.from(el.querySelectorAll<HTMLElement>('.nav-item'));
      const scaled = items.reduce((sum, item) => sum + item.offsetHeight, 0);
      const style = getComputedStyle(el);
      const fixed = Array.from(el.children).reduce((sum, child) => {
        const list = child as HTMLElement;
        if (!list.classList.contains('nav-list') && !list.classList.contains('nav-bottom')) return sum + list.offsetHeight;
        const gaps = Math.max(0, list.querySelectorAll('.nav-item').length - 1) * (parseFloat(getComputedStyle(list).rowGap) || 0);
        return sum + gaps;
      }, 0) + (el.children.length - 1) * (parseFloat(style.rowGap) || 0)
        + (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
      if (scaled === 0) return;
      const next = fitScale(scaled / current.current, el.clientHeight - fixed);
      if (Math.abs(next - current.current) > 0.001) {
        current.current = next;
        setScale(next);
      }
    };
    measure();
    if (typeof ResizeObserver !== 'function') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [nav, count]);
  return scale;
}

export function Sidebar(p: SidebarProps) {
  const nav = useRef<HTMLElement>(null);
  const scale = useFitScale(nav, p.pins.length + p.tabs.length);
  return (
    <nav className="sidebar" aria-label="Main" ref={nav} data-scale={scale.toFixed(3)}
      style={{ '--nav-scale': String(scale) } as React.CSSProperties}>
      <MenuTrigger>
        <Button className="profile-button" aria-label="Profile and company">{p.userInitials}</Button>
        <Popover placement="right top" className="popover">
          <ProfileMenu {...p} />
        </Popover>
      </MenuTrigger>
      <div className="nav-list">
        {p.items.filter((i) => i.id === 'home').map((item) => (
          <NavButton key={item.id} item={item} current={p.current} onNavigate={p.onNavigate} />
        ))}
        <PinList pins={p.pins} onOpenPin={p.onOpenPin}
          current={(pinId) => p.current === 'tools' && p.openChip === pinId.split('#')[0]} />
        {tabSlots(p.tabs).flatMap((slot) => slot.kind === 'chip'
          ? [<NavButton key={`tab:${slot.tab.id}`} item={slot.tab} current={p.current} onNavigate={p.onNavigate} />]
          : p.items.filter((i) => i.id !== 'home').map((item) => (
            <NavButton key={item.id} item={item} current={p.current} onNavigate={p.onNavigate} />
          )))}
      </div>
      <div className="nav-bottom">
        <Button className="nav-item" aria-label={bellName(p.unread)}
          data-view="bell" onPress={p.onBell}>
          <Icon name="notifications" />
          {p.unread > 0 && <span className="badge">{bellCount(p.unread)}</span>}
          <span className="nav-label">Alerts</span>
        </Button>
        <NavButton item={{ id: 'settings', label: 'Settings', icon: 'settings' }} current={p.current} onNavigate={p.onNavigate} />
        <NavButton item={{ id: 'support', label: 'Help & support', icon: 'help' }} current={p.current} onNavigate={p.onNavigate} />
      </div>
    </nav>
  );
}

function ProfileMenu(p: ProfileMenuProps) {
  return (
    <Menu className="menu" aria-label="Profile and company">
      <ProfileMenuItems {...p} />
    </Menu>
  );
}

// The narrow layout: the main views along the bottom, the rest under "More".
export function BottomBar(p: SidebarProps) {
  const main = p.items.filter((i) => i.id === 'home' || i.id === 'tools');
  return (
    <nav className="bottom-bar" aria-label="Main">
      {main.map((item) => <NavButton key={item.id} item={item} current={p.current} onNavigate={p.onNavigate} />)}
      <Button className="nav-item" data-view="bell" aria-label={bellName(p.unread)} onPress={p.onBell}>
        <Icon name="notifications" />
        {p.unread > 0 && <span className="badge">{bellCount(p.unread)}</span>}
        <span className="nav-label">Alerts</span>
      </Button>
      <MenuTrigger>
        <Button className="nav-item" data-view="more">
          <Icon name="more_horiz" />
          <span className="nav-label">More</span>
        </Button>
        <Popover placement="top end" className="popover">
          <Menu className="menu" aria-label="More" onAction={(key) => {
            const k = String(key);
            if (k === 'settings' || k === 'support') p.onNavigate(k);
            else if (k.startsWith('tab:')) p.onNavigate(k.slice(4));
          }}>
            {p.tabs.map((t) => <MenuItem key={t.id} id={`tab:${t.id}`} className="menu-item">{t.label}</MenuItem>)}
            <MenuItem id="settings" className="menu-item">Settings</MenuItem>
            <MenuItem id="support" className="menu-item">Help & support</MenuItem>
            <Separator className="menu-separator" />
            <ProfileMenuItems {...p} />
          </Menu>
        </Popover>
      </MenuTrigger>
    </nav>
  );
}
