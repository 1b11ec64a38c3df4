// What each widget draws on Home; the HR widgets read the HR chip's records.
import { Button } from 'react-aria-components';
import { chipLabel, installedChips } from '../chips/installed_chips';
import { useObservable } from '../session/use_observable';
import { emitWindowEvent } from '../shell/window_events';
import { HR_WIDGETS, HrWidget } from './HrWidgets';
import type { OptValue } from './layout';
import { COMPANY_WIDGETS, CompanyWidget } from './CompanyWidgets';

function ChipsWidget() {
  const chips = useObservable(installedChips);
  const active = chips.entries.filter((c) => c.status === 'ok');
  if (chips.state === 'loading') return <p className="muted">Loading…</p>;
  if (active.length === 0) return <p className="muted">No chips are active for you yet. Add them from Chips.</p>;
  return (
    <div className="widget-chips">
      {active.map((c) => (
        <Button key={c.id} className="btn" onPress={() => emitWindowEvent('novra:open-chip', chipLabel(c))}>
          {chipLabel(c)}
        </Button>
      ))}
    </div>
  );
}

const EMPTY: Record<string, string> = {
  announcements: "You're all caught up — no announcements right now.",
  whosin: 'Nobody has set a status for today yet.',
  timeoff: 'No balance set — ask HR. No time off booked.',
  approvals: 'Nothing is waiting for your decision.',
  calendar: 'No leave or WFH booked for this day.',
  holidays: 'No upcoming holidays on record.',
};

export function WidgetBody({ id, opts }: { id: string; opts?: Record<string, OptValue> }) {
  if (id === 'chips') return <ChipsWidget />;
  if (COMPANY_WIDGETS.has(id)) return <CompanyWidget id={id} />;
  if (HR_WIDGETS.has(id)) return <HrWidget id={id} opts={opts} />;
  return <p className="muted">{EMPTY[id] ?? ''}</p>;
}
