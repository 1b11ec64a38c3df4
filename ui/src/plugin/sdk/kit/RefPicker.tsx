// Picking a document to refer to: a searchable list of the documents the
// caller offers; choosing one answers the reference.
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export interface RefTarget {
  plugin: string;
  collection: string;
  id: string;
  label: string;
}

const keyOf = (r: RefTarget) => `${r.plugin}/${r.collection}/${r.id}`;

export function RefPicker({ targets, onPick, label = 'Link a document' }: {
  targets: RefTarget[];
  onPick: (target: RefTarget) => void;
  label?: string;
}) {
  return (
    <Aria.ComboBox className="kit-ref-picker" aria-label={label} defaultItems={targets.map((t) => ({ ...t, key: keyOf(t) }))}
      onSelectionChange={(k) => {
        const picked = targets.find((t) => keyOf(t) === k);
        if (picked) onPick(picked);
      }}>
      <Aria.Label className="kit-muted">{label}</Aria.Label>
      <div className="kit-combo">
        <Aria.Input className="kit-combo-input" placeholder="Search documents" />
        <Aria.Button className="icon-button" aria-label="Show documents"><Icon name="expand_more" /></Aria.Button>
      </div>
      <Aria.Popover className="popover">
        <Aria.ListBox className="menu" renderEmptyState={() => <p className="menu-header">No documents match.</p>}>
          {(t: RefTarget & { key: string }) => (
            <Aria.ListBoxItem id={t.key} textValue={t.label} className="menu-item">
              <Icon name="description" />
              <span>{t.label}</span>
              <span className="kit-muted kit-menu-note">{t.plugin}</span>
            </Aria.ListBoxItem>
          )}
        </Aria.ListBox>
      </Aria.Popover>
    </Aria.ComboBox>
  );
}
