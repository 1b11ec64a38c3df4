// A row of exclusive choices drawn as one control; one is always chosen.
import * as Aria from 'react-aria-components';

export interface SegmentOption {
  id: string;
  label: string;
}

export function OsSegmented({ options, value, onChange, label, small = false }: {
  options: SegmentOption[];
  value: string;
  onChange: (id: string) => void;
  label: string;
  small?: boolean;
}) {
  return (
    <Aria.ToggleButtonGroup aria-label={label} className={small ? 'segmented small' : 'segmented'} selectionMode="single"
      disallowEmptySelection selectedKeys={[value]}
      onSelectionChange={(keys) => {
        const [first] = [...keys];
        if (first !== undefined && String(first) !== value) onChange(String(first));
      }}>
      {options.map((o) => <Aria.ToggleButton key={o.id} id={o.id} className="segment">{o.label}</Aria.ToggleButton>)}
    </Aria.ToggleButtonGroup>
  );
}
