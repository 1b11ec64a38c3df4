// A text area that offers people when "@" is typed: the list follows the
// letters typed after it, arrow keys move in it, Enter or Tab puts
// "@username " in, Escape closes it.
import { useId, useRef, useState } from 'react';
import { mentionAt, type MentionPerson } from './mentions';

export function MentionTextarea({ value, onChange, people, label, placeholder, rows = 4 }: {
  value: string;
  onChange: (text: string) => void;
  people: MentionPerson[];
  label: string;
  placeholder?: string;
  rows?: number;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const listId = useId();
  const [caret, setCaret] = useState(0);
  const [active, setActive] = useState(0);
  const [closed, setClosed] = useState(false);
  const open = closed ? null : mentionAt(value, caret, people);
  const choose = (p: MentionPerson) => {
    if (!open) return;
    const next = `${value.slice(0, open.start)}@${p.username} ${value.slice(caret)}`;
    const at = open.start + p.username.length + 2;
    onChange(next);
    setCaret(at);
    requestAnimationFrame(() => area.current?.setSelectionRange(at, at));
  };
  const shown = open?.matches ?? [];
  const index = Math.min(active, Math.max(0, shown.length - 1));
  return (
    <div className="field kit-mention">
      <label htmlFor={`${listId}-area`}>{label}</label>
      <textarea id={`${listId}-area`} ref={area} rows={rows} value={value} placeholder={placeholder}
        role="combobox" aria-expanded={shown.length > 0} aria-controls={listId} aria-autocomplete="list"
        aria-activedescendant={shown.length > 0 ? `${listId}-${index}` : undefined}
        onChange={(e) => {
          onChange(e.target.value);
          setCaret(e.target.selectionStart ?? e.target.value.length);
          setActive(0);
          setClosed(false);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
        onKeyDown={(e) => {
          if (shown.length === 0) return;
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            setActive((index + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length);
          } else if (e.key === 'Enter' || e.key === 'Tab') {
            e.preventDefault();
            choose(shown[index]!);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            setClosed(true);
          }
        }} />
      {shown.length > 0 && (
        <ul id={listId} role="listbox" aria-label="People" className="popover menu kit-mention-list">
          {shown.map((p, i) => (
            <li key={p.username} id={`${listId}-${i}`} role="option" aria-selected={i === index}
              className={`menu-item${i === index ? ' kit-active' : ''}`}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(p);
              }}>
              <span>{p.displayName ?? p.username}</span>
              <span className="kit-muted kit-menu-note">@{p.username}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
