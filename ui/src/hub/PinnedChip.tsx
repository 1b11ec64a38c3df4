// A chip pinned in the sidebar: opens the chip, moves with Alt and the
// arrow keys, and offers "Unpin from Sidebar" on its context menu.
import { useRef, useState } from 'react';
import { Button, Menu, MenuItem, Popover } from 'react-aria-components';
import { movePin, unpin } from '../chips/sidebar_pins';
import { Icon } from '../ui/Icon';

export function PinnedChip({ pinId, label, current, onOpen }: {
  pinId: string; label: string; current: boolean; onOpen: () => void;
}) {
  const ref = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  return (
    <>
      <Button
        ref={ref}
        className="nav-item"
        data-pin={pinId}
        aria-current={current ? 'page' : undefined}
        onPress={onOpen}
        onKeyDown={(e) => {
          if (!e.altKey || (e.key !== 'ArrowUp' && e.key !== 'ArrowDown')) return;
          e.preventDefault();
          movePin(pinId, e.key === 'ArrowUp' ? -1 : 1);
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu(true);
        }}
      >
        <Icon name="widgets" />
        <span className="nav-label">{label}</span>
      </Button>
      <Popover triggerRef={ref} isOpen={menu} onOpenChange={setMenu} placement="right top" className="popover">
        <Menu className="menu" aria-label={label} onAction={() => unpin(pinId)}>
          <MenuItem id="unpin" className="menu-item">Unpin from Sidebar</MenuItem>
        </Menu>
      </Popover>
    </>
  );
}
