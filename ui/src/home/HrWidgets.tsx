// The HR widgets of Home, drawn from the HR chip's records.
import { createContext, useContext, useState } from 'react';
import { Button } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { readKey, writeKey } from '../storage/local_store';
import { useCompanyCountry } from './company_country';
import { defaultRegion, REGIONS, regionsFrom, upcomingHolidays } from './holidays';
import {
  ackDocId, announcementOrder, calendarDays, dayKey, myBalances, roster, STATUS_LABELS, STATUSES, teamsOf, upcomingLeave, waitingFor, whosIn,
  HR_CHIP, type Approver, type HrCollection, type Request,
} from './hr_records';
import { EMPTY_HR, type HrData } from './hr_load';
import type { OptValue } from './layout';
import type { ChipDataClient } from './layout_store';

export const TEAM_FILTER_KEY = 'novra.home.teamFilter';

export interface HrContextValue {
  data: HrData;
  user: string;
  approver: Approver;
  now: Date;
  client: ChipDataClient | null;
  reload: () => void;
  acknowledge: (id: string) => void;
  setOptions: (widget: string, opts: Record<string, OptValue>) => void;
}

export const HrContext = createContext<HrContextValue>({
  data: EMPTY_HR, user: '', approver: { user: '', hr: false, teams: [] }, now: new Date(), client: null,
  reload: () => {}, acknowledge: () => {}, setOptions: () => {},
});

const shortDay = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' });
const span = (r: Request) => (r.from === r.to ? shortDay(r.from) : `${shortDay(r.from)} – ${shortDay(r.to)}`);

function Failure({ sources }: { sources: (HrCollection | 'directory')[] }) {
  const { data } = useContext(HrContext);
  const failed = sources.map((s) => data.errors[s]).filter(Boolean);
  return failed.length ? <p className="error small" role="status">{failed[0]}</p> : null;
}

function Loading() {
  return <p className="muted">Loading…</p>;
}

function Announcements() {
  const { data, user, client, reload, acknowledge } = useContext(HrContext);
  const [open, setOpen] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  if (!data.loaded) return <Loading />;
  const list = announcementOrder(data.announcements, data.acks, user);
  return (
    <>
      <Failure sources={['announcements', 'announcementAcks']} />
      {list.length === 0 ? <p className="muted">You're all caught up — no announcements right now.</p> : (
        <ul className="widget-list" id="home-announcements">
          {list.map((a) => (
            <li key={a.id} className={`widget-item${a.pending ? ' pending' : ''}`} data-announcement={a.id}>
              <div className="widget-item-head">
                <span className="widget-item-title">{a.title}</span>
                {a.pending && <span className="widget-badge">Needs your OK</span>}
              </div>
              {open === a.id && <p className="small">{a.body}</p>}
              <div className="widget-item-actions">
                <Button className="btn link" onPress={() => setOpen(open === a.id ? null : a.id)}>{open === a.id ? 'Hide' : 'Read'}</Button>
                {a.pending && client && (
                  <Button className="btn small" onPress={() => {
                    setError(null);
                    acknowledge(a.id);
                    client.put(HR_CHIP, 'announcementAcks', ackDocId(a.id, user), { announcementId: a.id, username: user, at: Date.now() }, { mode: 'team' })
                      .then(reload, (e: unknown) => setError(errorMessage(e)));
                  }}>Acknowledge</Button>
                )}
                {a.needsAck && !a.pending && <span className="muted small">Acknowledged ✓</span>}
              </div>
            </li>
          ))}
        </ul>
      )}
      {error && <p className="error small" role="alert">{error}</p>}
    </>
  );
}

function WhosIn() {
  const { data, now } = useContext(HrContext);
  const [team, setTeam] = useState<string>(() => readKey(TEAM_FILTER_KEY) ?? '');
  if (!data.loaded) return <Loading />;
  const people = roster(data.employees, data.directory);
  const teams = teamsOf(people);
  const groups = whosIn(people, data.requests, dayKey(now), now.getTime(), team || null);
  return (
    <>
      <Failure sources={['employees', 'directory']} />
      {teams.length > 0 && (
        <label className="widget-filter small">Team{' '}
          <select value={team} onChange={(e) => {
            setTeam(e.target.value);
            writeKey(TEAM_FILTER_KEY, e.target.value);
          }}>
            <option value="">Everyone</option>
            {teams.map((t) => <option key={t} value={t}>{t}</option>)}
          </select>
        </label>
      )}
      {people.length === 0 ? <p className="muted">Nobody is on the roster yet.</p> : (
        <dl className="widget-groups" id="home-whosin">
          {STATUSES.filter((s) => groups[s].length > 0).map((s) => (
            <div key={s} className="widget-group" data-status={s}>
              <dt>{STATUS_LABELS[s]} <span className="muted">{groups[s].length}</span></dt>
              <dd>{groups[s].map((p) => p.name).join(', ')}</dd>
            </div>
          ))}
        </dl>
      )}
    </>
  );
}

function TimeOff() {
  const { data, user, now } = useContext(HrContext);
  if (!data.loaded) return <Loading />;
  const balances = myBalances(data.balances, user, now.getFullYear());
  const leave = upcomingLeave(data.requests.filter((r) => r.kind === 'leave'), user, dayKey(now));
  return (
    <>
      <Failure sources={['balances', 'leaveRequests']} />
      {balances.length === 0 ? <p className="muted">No balance set — ask HR.</p> : (
        <ul className="widget-list" id="home-balances">
          {balances.map((b) => (
            <li key={b.type} className="widget-balance"><span>{b.type}</span>
              <strong>{Math.max(0, b.total - b.used)}</strong><span className="muted small">of {b.total} days left</span></li>
          ))}
        </ul>
      )}
      {leave.length === 0 ? <p className="muted">No time off booked.</p> : (
        <ul className="widget-list" id="home-upcoming-leave">
          {leave.map((r) => <li key={r.id} className="small">{r.type} · {span(r)}{r.state === 'pending' ? ' · waiting' : ''}</li>)}
        </ul>
      )}
    </>
  );
}

function Approvals() {
  const { data, approver } = useContext(HrContext);
  if (!data.loaded) return <Loading />;
  const list = waitingFor(data.requests, roster(data.employees, data.directory), approver);
  const nameOf = new Map(roster(data.employees, data.directory).map((p) => [p.username, p.name]));
  return (
    <>
      <Failure sources={['leaveRequests', 'wfhRequests']} />
      {list.length === 0 ? <p className="muted">Nothing is waiting for your decision.</p> : (
        <ul className="widget-list" id="home-approvals">
          {list.map((r) => (
            <li key={`${r.kind}/${r.id}`} className="small"><strong>{nameOf.get(r.username) ?? r.username}</strong> · {r.kind === 'wfh' ? 'WFH' : r.type} · {span(r)}</li>
          ))}
        </ul>
      )}
    </>
  );
}

function TeamCalendar() {
  const { data, now } = useContext(HrContext);
  const [month, setMonth] = useState(false);
  const [picked, setPicked] = useState<string | null>(null);
  const country = useCompanyCountry();
  if (!data.loaded) return <Loading />;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
  const start = month ? new Date(now.getFullYear(), now.getMonth(), 1) : monday;
  const length = month ? new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate() : 7;
  const days = calendarDays(data.requests, start, length);
  const holidays = new Map(upcomingHolidays([defaultRegion(country, navigator.language)], dayKey(start), 40).map((h) => [h.day, h.name]));
  const chosen = picked ?? dayKey(now);
  const nameOf = new Map(roster(data.employees, data.directory).map((p) => [p.username, p.name]));
  const today = days.find((d) => d.day === chosen);
  return (
    <>
      <Failure sources={['leaveRequests', 'wfhRequests']} />
      <div className="widget-tabs" role="group" aria-label="Calendar range">
        <Button className={`btn small${!month ? ' chosen' : ''}`} aria-pressed={!month} onPress={() => setMonth(false)}>Week</Button>
        <Button className={`btn small${month ? ' chosen' : ''}`} aria-pressed={month} onPress={() => setMonth(true)}>Month</Button>
      </div>
      <ol className={`widget-calendar${month ? ' month' : ''}`} id="home-calendar">
        {days.map((d) => (
          <li key={d.day}>
            <button type="button" className={`calendar-day${d.day === chosen ? ' chosen' : ''}${holidays.has(d.day) ? ' holiday' : ''}`}
              aria-pressed={d.day === chosen} onClick={() => setPicked(d.day)} title={holidays.get(d.day)}>
              <span>{Number(d.day.slice(8))}</span>
              {d.away.length > 0 && <span className="calendar-count">{d.away.length}</span>}
            </button>
          </li>
        ))}
      </ol>
      {holidays.has(chosen) && <p className="small">{holidays.get(chosen)}</p>}
      {!today || today.away.length === 0 ? <p className="muted small">No leave or WFH booked for this day.</p> : (
        <ul className="widget-list">
          {today.away.map((r) => <li key={`${r.kind}/${r.id}`} className="small">{nameOf.get(r.username) ?? r.username} · {r.kind === 'wfh' ? 'WFH' : r.type}</li>)}
        </ul>
      )}
    </>
  );
}

function Holidays({ opts }: { opts: Record<string, OptValue> | undefined }) {
  const { now, setOptions } = useContext(HrContext);
  const country = useCompanyCountry();
  const regions = regionsFrom(opts?.regions, defaultRegion(country, navigator.language));
  const list = upcomingHolidays(regions, dayKey(now), 5);
  return (
    <>
      <label className="widget-filter small">Region{' '}
        <select value={regions[0]} onChange={(e) => setOptions('holidays', { regions: [e.target.value] })}>
          {REGIONS.map((r) => <option key={r.id} value={r.id}>{r.label}</option>)}
        </select>
      </label>
      {list.length === 0 ? <p className="muted">No upcoming holidays on record.</p> : (
        <ul className="widget-list" id="home-holidays">
          {list.map((h) => <li key={`${h.region}/${h.day}`} className="small"><strong>{shortDay(h.day)}</strong> · {h.name}</li>)}
        </ul>
      )}
    </>
  );
}

export function HrWidget({ id, opts }: { id: string; opts?: Record<string, OptValue> }) {
  switch (id) {
    case 'announcements': return <Announcements />;
    case 'whosin': return <WhosIn />;
    case 'timeoff': return <TimeOff />;
    case 'approvals': return <Approvals />;
    case 'calendar': return <TeamCalendar />;
    case 'holidays': return <Holidays opts={opts} />;
    default: return null;
  }
}

export const HR_WIDGETS = new Set(['announcements', 'whosin', 'timeoff', 'approvals', 'calendar', 'holidays']);
