// Profile's forms and team timeline. Forms are the feedback and performance
// requests sent to the user: answers are saved as a draft or submitted,
// after which the form only shows them. The timeline lists who in the
// user's team is away from today on.
import { useCallback, useEffect, useState } from 'react';
import { Button, Label, Radio, RadioGroup, TextArea, TextField } from 'react-aria-components';
import { errorMessage } from '../engine/errors';
import { dayKey } from '../home/hr_records';
import { server } from '../server/team_client';
import {
  answersToSend, missingAnswers, readForm, readForms, teamTimeline, type Answers, type FormRequest, type TimelineEntry,
} from './profile_forms';
import '../styles/profile_forms.css';

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; message: string };

function FormCard({ form, onChanged }: { form: FormRequest; onChanged: (next: FormRequest) => void }) {
  const [answers, setAnswers] = useState<Answers>(form.answers);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<{ error: boolean; text: string } | null>(null);
  const set = (id: string, v: string | number) => { setAnswers({ ...answers, [id]: v }); setNote(null); };
  const run = async (submit: boolean) => {
    if (submit) {
      const missing = missingAnswers(form, answers);
      if (missing.length > 0) {
        setNote({ error: true, text: `Answer ${missing.map((q) => `“${q.label}”`).join(', ')} first.` });
        return;
      }
    }
    setBusy(true);
    setNote(null);
    try {
      let next = readForm(await server.perf.saveAnswers(form.id, answersToSend(form, answers))) ?? form;
      if (submit) next = readForm(await server.perf.submit(form.id)) ?? next;
      onChanged(next);
      setNote({ error: false, text: submit ? 'Submitted. Thank you.' : 'Draft saved.' });
    } catch (failure) {
      setNote({ error: true, text: `Couldn't ${submit ? 'submit' : 'save'} the form: ${errorMessage(failure)}` });
    } finally {
      setBusy(false);
    }
  };
  return (
    <li className="panel profile-form-card" data-form={form.id} data-submitted={form.submitted ? '' : undefined}>
      <h4 className="form-title">{form.title}</h4>
      <p className="muted small">{form.submitted ? 'Submitted' : form.dueDate ? `Due ${form.dueDate}` : 'Open'}</p>
      {form.questions.map((q) => q.type === 'rating' ? (
        <RadioGroup key={q.id} className="profile-rating" orientation="horizontal" isDisabled={form.submitted || busy}
          value={typeof answers[q.id] === 'number' ? String(answers[q.id]) : null} onChange={(v) => set(q.id, Number(v))}>
          <Label>{q.label}{q.required && ' *'}</Label>
          <div className="profile-rating-row">
            {[1, 2, 3, 4, 5].map((n) => <Radio key={n} value={String(n)} className="profile-rating-dot" aria-label={`${n} of 5`}>{n}</Radio>)}
          </div>
        </RadioGroup>
      ) : (
        <TextField key={q.id} className="field" isDisabled={form.submitted || busy}
          value={typeof answers[q.id] === 'string' ? String(answers[q.id]) : ''} onChange={(v) => set(q.id, v)}>
          <Label>{q.label}{q.required && ' *'}</Label>
          <TextArea rows={3} name={q.id} />
        </TextField>
      ))}
      {note && <p className={note.error ? 'error' : 'muted'} role={note.error ? 'alert' : 'status'}>{note.text}</p>}
      {!form.submitted && (
        <div className="form-actions">
          <Button className="btn" isDisabled={busy} onPress={() => void run(false)}>Save draft</Button>
          <Button className="btn primary" isDisabled={busy} onPress={() => void run(true)}>{busy ? 'Sending…' : 'Submit'}</Button>
        </div>
      )}
    </li>
  );
}

export function ProfileForms() {
  const [load, setLoad] = useState<Load<FormRequest[]>>({ state: 'loading' });
  const refresh = useCallback(() => {
    server.perf.requests().then((a) => setLoad({ state: 'ready', value: readForms(a) }),
      (e: unknown) => setLoad({ state: 'failed', message: errorMessage(e) }));
  }, []);
  useEffect(() => refresh(), [refresh]);
  return (
    <section className="panel" data-part="forms" aria-label="Forms">
      <h3>Forms</h3>
      {load.state === 'loading' && <p className="muted">Loading your forms…</p>}
      {load.state === 'failed' && (
        <div>
          <p className="error">{`Couldn't load your forms: ${load.message}`}</p>
          <Button className="btn" onPress={refresh}>Try again</Button>
        </div>
      )}
      {load.state === 'ready' && load.value.length === 0 && <p className="muted">No forms are waiting for you.</p>}
      {load.state === 'ready' && load.value.length > 0 && (
        <ul className="profile-forms">
          {load.value.map((f) => (
            <FormCard key={f.id} form={f}
              onChanged={(next) => setLoad({ state: 'ready', value: load.value.map((x) => (x.id === next.id ? next : x)) })} />
          ))}
        </ul>
      )}
    </section>
  );
}

const dayText = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short' });

export function TeamTimeline({ username }: { username: string }) {
  const [load, setLoad] = useState<Load<TimelineEntry[]>>({ state: 'loading' });
  const refresh = useCallback(() => {
    // The directory only names teams; without it everyone's time away shows.
    Promise.all([server.timeoff.list(), server.directory.list().catch(() => [])]).then(
      ([requests, directory]) => setLoad({ state: 'ready', value: teamTimeline(requests, directory, username, dayKey(new Date())) }),
      (e: unknown) => setLoad({ state: 'failed', message: errorMessage(e) }),
    );
  }, [username]);
  useEffect(() => refresh(), [refresh]);
  return (
    <section className="panel" data-part="timeline" aria-label="Team timeline">
      <h3>Team timeline</h3>
      {load.state === 'loading' && <p className="muted">Loading your team's time away…</p>}
      {load.state === 'failed' && (
        <div>
          <p className="error">{`Couldn't load your team's time away: ${load.message}`}</p>
          <Button className="btn" onPress={refresh}>Try again</Button>
        </div>
      )}
      {load.state === 'ready' && load.value.length === 0 && <p className="muted">Nobody in your team is away from today on.</p>}
      {load.state === 'ready' && load.value.length > 0 && (
        <ol className="team-timeline">
          {load.value.map((e) => (
            <li key={e.id} data-status={e.status} data-user={e.username}>
              <span className="timeline-days">{e.from === e.to ? dayText(e.from) : `${dayText(e.from)} – ${dayText(e.to)}`}</span>
              <span className="timeline-who">{e.username === username ? 'You' : e.name}</span>
              <span className="muted small">{`${e.type}${e.status === 'pending' ? ' · waiting for approval' : ''}`}</span>
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
