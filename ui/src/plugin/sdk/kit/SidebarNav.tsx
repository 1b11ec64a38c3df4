// A chip's own side navigation: a list of places, one chosen; arrow keys
// move, Enter or Space chooses, typing a letter jumps to an item.
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export interface NavItem {
  id: string;
  label: string;
  icon?: string;
  badge?: number | string;
}

export function SidebarNav({ items, selected, onSelect, label }: {
  items: NavItem[];
  selected: string;
  onSelect: (id: string) => void;
  label: string;
}) {
  return (
    <nav className="kit-sidebar-nav" aria-label={label}>
      <Aria.ListBox aria-label={label} items={items} selectionMode="single" disallowEmptySelection selectedKeys={[selected]}
        onSelectionChange={(keys) => {
          const [first] = [...(keys === 'all' ? [] : keys)];
          if (first !== undefined) onSelect(String(first));
        }} className="kit-sidebar-list">
        {(item) => (
          <Aria.ListBoxItem id={item.id} textValue={item.label} className="kit-sidebar-item">
            {item.icon && <Icon name={item.icon} />}
            <span>{item.label}</span>
            {item.badge !== undefined && <span className="kit-badge">{item.badge}</span>}
          </Aria.ListBoxItem>
        )}
      </Aria.ListBox>
    </nav>
  );
}
