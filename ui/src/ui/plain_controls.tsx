// Controls drawn from plain elements for the screens a start may open on
// (sign-in): they carry the same classes, data attributes and roles as the
// react-aria components the rest of the interface uses, so that the style
// sheets and assistive technology see no difference, without loading or
// running that library before the first screen is up.
import { useEffect, useId, useRef, useState, type InputHTMLAttributes, type KeyboardEvent, type ReactNode } from 'react';

// Set only while a mouse or pen is over the element, as react-aria does:
// touch leaves no hover behind.
function useHovered(disabled: boolean) {
  const [hovered, setHovered] = useState(false);
  return {
    hovered: hovered && !disabled,
    hoverProps: {
      onPointerEnter: (e: { pointerType: string }) => {
        if (e.pointerType !== 'touch') setHovered(true);
      },
      onPointerLeave: () => setHovered(false),
    },
  };
}

// A data attribute present (empty) when `on`, absent otherwise.
const mark = (on: boolean) => (on ? '' : undefined);

export function PlainButton({ className, type = 'button', isDisabled = false, onPress, children }: {
  className?: string;
  type?: 'button' | 'submit';
  isDisabled?: boolean;
  onPress?: () => void;
  children: ReactNode;
}) {
  const { hovered, hoverProps } = useHovered(isDisabled);
  return (
    <button
      type={type}
      className={className}
      disabled={isDisabled}
      data-disabled={mark(isDisabled)}
      data-hovered={mark(hovered)}
      onClick={onPress}
      {...hoverProps}
    >
      {children}
    </button>
  );
}

type InputExtras = Pick<InputHTMLAttributes<HTMLInputElement>, 'name' | 'placeholder' | 'inputMode' | 'autoComplete'>;

// A labelled text input. A required field left empty at submit is not
// bubbled by the browser: the first such field takes the focus and is marked
// invalid until it holds a valid value. One that asks for the focus takes it
// as the browser draws the frame it first appears in: focusing it while React
// inserts the screen would have the browser style and lay out the whole page
// then, and once more for that frame.
export function PlainTextField({ label, value, onChange, type = 'text', isRequired = false, isDisabled = false, autoFocus = false, input }: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: 'text' | 'email' | 'password';
  isRequired?: boolean;
  isDisabled?: boolean;
  autoFocus?: boolean;
  input: InputExtras;
}) {
  const id = useId();
  const inputRef = useRef<HTMLInputElement>(null);
  const [focused, setFocused] = useState(false);
  const [invalid, setInvalid] = useState(false);
  const focusOnMount = useRef(autoFocus);
  useEffect(() => {
    if (!focusOnMount.current) return;
    const frame = requestAnimationFrame(() => inputRef.current?.focus());
    return () => cancelAnimationFrame(frame);
  }, []);
  return (
    <div className="field" data-disabled={mark(isDisabled)}>
      <label htmlFor={id}>{label}</label>
      <input
        ref={inputRef}
        id={id}
        type={type}
        value={value}
        required={isRequired}
        disabled={isDisabled}
        aria-invalid={invalid || undefined}
        data-focused={mark(focused)}
        data-disabled={mark(isDisabled)}
        onChange={(e) => {
          onChange(e.target.value);
          if (invalid && e.target.validity.valid) setInvalid(false);
        }}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onInvalid={(e) => {
          e.preventDefault();
          setInvalid(true);
          const field = e.currentTarget;
          const first = Array.from(field.form?.elements ?? []).find((el) => el instanceof HTMLInputElement && !el.validity.valid);
          if (first === field) field.focus();
        }}
        {...input}
      />
    </div>
  );
}

const HIDDEN = {
  border: 0, clip: 'rect(0 0 0 0)', clipPath: 'inset(50%)', height: '1px', margin: '-1px', overflow: 'hidden',
  padding: 0, position: 'absolute', width: '1px', whiteSpace: 'nowrap',
} as const;

export function PlainCheckbox({ className, isSelected, onChange, children }: {
  className?: string;
  isSelected: boolean;
  onChange: (selected: boolean) => void;
  children: ReactNode;
}) {
  return (
    <label className={className} data-selected={mark(isSelected)}>
      <input type="checkbox" style={HIDDEN} checked={isSelected} onChange={(e) => onChange(e.target.checked)} />
      {children}
    </label>
  );
}

export interface PlainTab {
  id: string;
  label: string;
  panel: ReactNode;
}

// Tabs of which only the selected panel is shown. The arrow keys move to the
// next or previous tab and select it (round the ends), Home and End to the
// first and last; only the selected tab is in the tab order.
export function PlainTabs({ className, listClassName, listLabel, tabClassName, tabs, defaultSelected }: {
  className?: string;
  listClassName?: string;
  listLabel: string;
  tabClassName?: string;
  tabs: PlainTab[];
  defaultSelected: string;
}) {
  const [selected, setSelected] = useState(defaultSelected);
  const base = useId();
  const list = useRef<HTMLDivElement>(null);
  const tabId = (id: string) => `${base}-tab-${id}`;
  const panelId = (id: string) => `${base}-panel-${id}`;
  const choose = (index: number) => {
    const next = tabs[(index + tabs.length) % tabs.length]!;
    setSelected(next.id);
    list.current?.querySelector<HTMLElement>(`[id="${tabId(next.id)}"]`)?.focus();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const at = tabs.findIndex((t) => t.id === selected);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    choose(to);
  };
  const current = tabs.find((t) => t.id === selected) ?? tabs[0]!;
  return (
    <div className={className} data-orientation="horizontal">
      <div ref={list} role="tablist" aria-label={listLabel} aria-orientation="horizontal" className={listClassName}
        data-orientation="horizontal" onKeyDown={onKeyDown}>
        {tabs.map((t, i) => (
          <PlainTabButton key={t.id} id={tabId(t.id)} className={tabClassName} selected={t.id === selected}
            controls={t.id === selected ? panelId(t.id) : undefined} onSelect={() => choose(i)}>
            {t.label}
          </PlainTabButton>
        ))}
      </div>
      <div key={current.id} role="tabpanel" id={panelId(current.id)} aria-labelledby={tabId(current.id)}>{current.panel}</div>
    </div>
  );
}

function PlainTabButton({ id, className, selected, controls, onSelect, children }: {
  id: string;
  className?: string;
  selected: boolean;
  controls?: string;
  onSelect: () => void;
  children: ReactNode;
}) {
  return (
    <div
      id={id}
      role="tab"
      className={className}
      tabIndex={selected ? 0 : -1}
      aria-selected={selected}
      aria-controls={controls}
      data-selected={mark(selected)}
      onClick={onSelect}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          onSelect();
        }
      }}
    >
      {children}
    </div>
  );
}
