import { Button, Menu, MenuItem, MenuTrigger, Popover, Separator } from 'react-aria-components';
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

export function Sidebar(p: SidebarProps) {
  return (
    <nav className="sidebar" aria-label="Main">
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
        {p.pins.map((pin) => (
          <PinnedChip key={pin.pinId} pinId={pin.pinId} label={pin.label}
            current={p.current === 'tools' && p.openChip === pin.pinId.split('#')[0]} onOpen={() => p.onOpenPin(pin.pinId)} />
        ))}
        {tabSlots(p.tabs).flatMap((slot) => slot.kind === 'chip'
          ? [<NavButton key={`tab:${slot.tab.id}`} item={slot.tab} current={p.current} onNavigate={p.onNavigate} />]
          : p.items.filter((i) => i.id !== 'home').map((item) => (
            <NavButton key={item.id} item={item} current={p.current} onNavigate={p.onNavigate} />
          )))}
      </div>
      <div className="nav-bottom">
        <Button className="nav-item" aria-label={p.unread > 0 ? `Notifications, ${bellCount(p.unread)} unread` : 'Notifications'}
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
      <Button className="nav-item" data-view="bell" aria-label="Notifications" onPress={p.onBell}>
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
