// Home's quick actions: request time off, a running-late note and the
// day's status, each written to the HR chip's records.
import { useContext, useState } from 'react';
import { Button } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import {
  dayKey, HR_CHIP, leaveDatesError, leaveRequestId, statusOf, STATUS_LABELS, timeToday, withLateNote, withStatus, type Status,
} from './hr_records';
import { HrContext } from './HrWidgets';

type Open = null | 'leave' | 'late' | 'status';
const NO_RECORD = 'Ask HR to add you to the roster.';
const LEAVE_TYPES = ['Annual', 'Sick', 'Unpaid'];

export function QuickActions({ hrActive, say }: { hrActive: boolean; say: (text: string) => void }) {
  const { data, user, now, client, reload } = useContext(HrContext);
  const [open, setOpen] = useState<Open>(null);
  const [error, setError] = useState<string | null>(null);
  const today = dayKey(now);
  const [from, setFrom] = useState(today);
  const [to, setTo] = useState(today);
  const [type, setType] = useState(LEAVE_TYPES[0]!);
  const [at, setAt] = useState(() => {
    const t = new Date(now.getTime() + 30 * 60_000);
    return `${String(t.getHours()).padStart(2, '0')}:${String(t.getMinutes()).padStart(2, '0')}`;
  });
  const me = data.employees.find((e) => e.username === user) ?? null;
  const late = me !== null && statusOf(me, data.requests, today, now.getTime()) === 'late';

  const write = (collection: string, id: string, body: unknown, done: string) => {
    if (!client) return;
    setError(null);
    client.put(HR_CHIP, collection, id, body, { mode: 'team' }).then(() => {
      setOpen(null);
      say(done);
      reload();
    }, (e: unknown) => setError(errorMessage(e)));
  };
  const toggle = (which: Exclude<Open, null>) => {
    setError(null);
    if (!me) return say(NO_RECORD);
    setOpen(open === which ? null : which);
  };

  return (
    <>
      <Button className="btn" isDisabled={!hrActive} aria-describedby={hrActive ? undefined : 'hr-missing'} aria-expanded={open === 'leave'}
        onPress={() => toggle('leave')}>Request time off</Button>
      <Button className="btn" aria-expanded={open === 'late'} onPress={() => {
        if (late && me) return write('employees', me.docId, withLateNote(me, null, today), 'Late note cleared.');
        toggle('late');
      }}>{late ? 'I\u2019m running late ✓' : 'Running late'}</Button>
      <Button className="btn" aria-expanded={open === 'status'} onPress={() => toggle('status')}>Set my status</Button>
      {open && me && (
        <div className="home-quick" role="group" aria-label={open === 'leave' ? 'Request time off' : open === 'late' ? 'Running late' : 'Set my status'}>
          {open === 'leave' && (
            <>
              <label className="small">From <input type="date" value={from} min={today} onChange={(e) => setFrom(e.target.value)} /></label>
              <label className="small">To <input type="date" value={to} min={from} onChange={(e) => setTo(e.target.value)} /></label>
              <label className="small">Type <select value={type} onChange={(e) => setType(e.target.value)}>
                {LEAVE_TYPES.map((t) => <option key={t}>{t}</option>)}</select></label>
              <Button className="btn primary" onPress={() => {
                const wrong = leaveDatesError(from, to, today);
                if (wrong) return setError(wrong);
                write('leaveRequests', leaveRequestId(user), { username: user, from, to, type, status: 'pending', requestedAt: Date.now() },
                  'Time off requested.');
              }}>Send request</Button>
            </>
          )}
          {open === 'late' && (
            <>
              <label className="small">Arriving at <input type="time" value={at} onChange={(e) => setAt(e.target.value)} /></label>
              <Button className="btn primary" onPress={() => {
                const until = timeToday(at, now);
                if (until === null) return setError('Give the time you expect to arrive.');
                write('employees', me.docId, withLateNote(me, until, today), `Late note set until ${at}.`);
              }}>Let the team know</Button>
            </>
          )}
          {open === 'status' && (['in', 'remote', 'wfh', 'away'] as Exclude<Status, 'late'>[]).map((s) => (
            <Button key={s} className="btn" onPress={() => write('employees', me.docId, withStatus(me, s, today), `Status set: ${STATUS_LABELS[s]}.`)}>
              {STATUS_LABELS[s]}</Button>
          ))}
        </div>
      )}
      {error && <p className="error small home-quick-error" role="alert">{error}</p>}
    </>
  );
}
