// Section tabs over a chip's page: arrow keys move between them, Home and
// End jump to the ends (the tab list's own keyboard handling).
import type { ReactNode } from 'react';
import * as Aria from 'react-aria-components';

export interface SectionTab {
  id: string;
  label: string;
  badge?: number | string;
  content?: ReactNode;
}

export function OsSectionTabs({ sections, selected, onChange, label = 'Sections' }: {
  sections: SectionTab[];
  selected?: string;
  onChange?: (id: string) => void;
  label?: string;
}) {
  const hasPanels = sections.some((s) => s.content !== undefined);
  return (
    <Aria.Tabs className="kit-section-tabs" selectedKey={selected} onSelectionChange={(k) => onChange?.(String(k))}>
      <Aria.TabList aria-label={label} className="kit-section-tablist">
        {sections.map((s) => (
          <Aria.Tab key={s.id} id={s.id} className="kit-section-tab">
            {s.label}
            {s.badge !== undefined && <span className="kit-badge">{s.badge}</span>}
          </Aria.Tab>
        ))}
      </Aria.TabList>
      {hasPanels && sections.map((s) => (
        <Aria.TabPanel key={s.id} id={s.id} className="kit-section-panel">{s.content}</Aria.TabPanel>
      ))}
    </Aria.Tabs>
  );
}
