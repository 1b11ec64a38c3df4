// Choosing tags from a set, with a field to add a new one: tags are toggled
// with a press, Space or Enter; Enter in the field adds what was typed.
import { useState } from 'react';
import * as Aria from 'react-aria-components';

export function OsTagPicker({ tags, selected, onChange, onCreate, label }: {
  tags: string[];
  selected: string[];
  onChange: (selected: string[]) => void;
  onCreate?: (tag: string) => void;
  label: string;
}) {
  const [draft, setDraft] = useState('');
  const add = () => {
    const tag = draft.trim();
    if (tag === '') return;
    setDraft('');
    if (!tags.includes(tag)) onCreate?.(tag);
    if (!selected.includes(tag)) onChange([...selected, tag]);
  };
  return (
    <div className="kit-tag-picker">
      <Aria.TagGroup aria-label={label} selectionMode="multiple" selectedKeys={selected}
        onSelectionChange={(keys) => onChange(keys === 'all' ? [...tags] : [...keys].map(String))}>
        <Aria.TagList className="kit-tag-list" renderEmptyState={() => <span className="kit-muted">No tags yet.</span>}>
          {tags.map((t) => <Aria.Tag key={t} id={t} className="kit-chip kit-tag">{t}</Aria.Tag>)}
        </Aria.TagList>
      </Aria.TagGroup>
      {onCreate && (
        <Aria.TextField aria-label={`Add to ${label}`} className="kit-tag-add" value={draft} onChange={setDraft}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            }
          }}>
          <Aria.Input placeholder="Add a tag" />
        </Aria.TextField>
      )}
    </div>
  );
}
