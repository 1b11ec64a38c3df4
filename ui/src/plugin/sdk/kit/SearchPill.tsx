// A round search field: Enter submits, Escape clears, the clear button
// shows once there is text.
import * as Aria from 'react-aria-components';
import { Icon } from '../../../ui/Icon';

export function SearchPill({ value, onChange, onSubmit, placeholder = 'Search', label = 'Search' }: {
  value: string;
  onChange: (text: string) => void;
  onSubmit?: (text: string) => void;
  placeholder?: string;
  label?: string;
}) {
  return (
    <Aria.SearchField aria-label={label} className="kit-search-pill" value={value} onChange={onChange} onSubmit={onSubmit}>
      <Icon name="search" />
      <Aria.Input placeholder={placeholder} className="kit-search-input" />
      {value !== '' && <Aria.Button className="icon-button" aria-label="Clear search"><Icon name="close" /></Aria.Button>}
    </Aria.SearchField>
  );
}
