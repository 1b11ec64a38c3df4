// Home's company widgets: "Getting started" (the company setup's state and
// the step it goes on with), "Upcoming filings" (the company's tax and
// registry deadlines, reminders only) and "Your welcome" (the user's own
// joining journey).
import { useEffect, useState } from 'react';
import { Button } from 'react-aria-components';
import { cloudClient } from '../cloud/cloud_client';
import { errorMessage } from '../engine/errors';
import { SETUP_STEPS } from '../screens/CompanySetup';
import { jsonRequest } from '../server/http_core';
import { server } from '../server/team_client';
import { cloudSession } from '../session/cloud_session';
import { Observable } from '../session/observable';
import { useObservable } from '../session/use_observable';
import { emitWindowEvent } from '../shell/window_events';
import { dayKey } from './hr_records';
import '../styles/company_widgets.css';
import { SETUP_ACTIONS, myJourney, readFilings, readSetup, type Journey, type SetupProgress } from './company_widgets';

export const COMPANY_WIDGETS = new Set(['setup', 'filings', 'welcome']);
const STEP_IDS = SETUP_STEPS.map((s) => s.id);
const stepTitle = (id: string) => SETUP_STEPS.find((s) => s.id === id)?.title ?? id;

type Load<T> = { state: 'loading' } | { state: 'ready'; value: T } | { state: 'failed'; message: string };

// Loads again whenever one of `deps` changes; a late answer for earlier
// deps is dropped.
function useLoad<T>(load: () => Promise<T>, deps: readonly unknown[]): [Load<T>, () => void] {
  const [result, setResult] = useState<Load<T>>({ state: 'loading' });
  const [round, setRound] = useState(0);
  useEffect(() => {
    let live = true;
    load().then(
      (value) => { if (live) setResult({ state: 'ready', value }); },
      (e: unknown) => { if (live) setResult({ state: 'failed', message: errorMessage(e) }); },
    );
    return () => { live = false; };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [...deps, round]);
  return [result, () => setRound((r) => r + 1)];
}

function Failed({ what, message, retry }: { what: string; message: string; retry: () => void }) {
  return (
    <div role="status">
      <p className="error small">{`Couldn't load ${what}: ${message}`}</p>
      <Button className="btn" onPress={retry}>Try again</Button>
    </div>
  );
}

const SETUP_TEXT: Record<SetupProgress['state'], (p: SetupProgress) => string> = {
  setup: () => 'Set up your company: its name and logo, your teams, the chips everyone gets and who may join.',
  resume: (p) => `${p.saved.length} of ${STEP_IDS.length} steps done. Next: ${stepTitle(p.next)}.`,
  review: (p) => `Your company is set up. Skipped for now: ${p.skipped.map(stepTitle).join(', ')}.`,
  verify: (p) => `Your company is set up. Verify ${p.domain ?? 'your domain'} so that colleagues with its e-mail addresses can join.`,
  done: () => 'Your company is set up. You can go over any step again.',
};

function SetupWidget() {
  const cloud = useObservable(cloudSession.state);
  const org = cloud.status === 'signedIn' ? cloud.activeOrgId : null;
  // Leaving the setup (done or for later) changes the session state: the
  // widget reads the setup again then.
  const [load, retry] = useLoad(async () => {
    if (!org) throw new Error('no company is active');
    return readSetup(await cloudClient.rpc('get_setup', { p_org: org }), STEP_IDS);
  }, [org, cloud.reopenStep, cloud.setupDeferred, cloud.companies]);
  if (load.state === 'loading') return <p className="muted">Loading your company's setup…</p>;
  if (load.state === 'failed') return <Failed what="your company's setup" message={load.message} retry={retry} />;
  const p = load.value;
  const done = p.saved.length - p.skipped.length;
  // Finishing with every step skipped (the welcome has nothing to skip) is not a set-up company.
  const allSkipped = p.state === 'review' && STEP_IDS.every((id) => id === 'welcome' || p.skipped.includes(id) || !p.saved.includes(id));
  return (
    <div className="company-setup-widget" data-setup-state={allSkipped ? 'skipped' : p.state}>
      <p>{allSkipped ? 'You skipped the company setup. Resume it to name your company, add your teams and choose the chips everyone gets.' : SETUP_TEXT[p.state](p)}</p>
      <div className="setup-progress" role="progressbar" aria-label="Setup steps done"
        aria-valuemin={0} aria-valuemax={STEP_IDS.length} aria-valuenow={done}>
        <span style={{ width: `${(100 * done) / STEP_IDS.length}%` }} />
      </div>
      <Button className="btn primary" data-setup-action={p.state}
        onPress={() => cloudSession.state.set({ ...cloudSession.state.get(), reopenStep: p.next, setupDeferred: false })}>
        {allSkipped ? 'Resume setup' : SETUP_ACTIONS[p.state]}
      </Button>
    </div>
  );
}

const dayText = (d: string) => new Date(`${d}T12:00:00`).toLocaleDateString('en-GB', { weekday: 'short', day: 'numeric', month: 'short', year: 'numeric' });

function FilingsWidget() {
  const cloud = useObservable(cloudSession.state);
  const org = cloud.status === 'signedIn' ? cloud.activeOrgId : null;
  const today = dayKey(new Date());
  const [load, retry] = useLoad(async () => {
    if (!org) throw new Error('no company is active');
    return readFilings(await cloudClient.rpc('compliance_calendar', { p_org: org, p_from: today, p_months: 3 }), today);
  }, [org, today]);
  if (load.state === 'loading') return <p className="muted">Loading your filing deadlines…</p>;
  if (load.state === 'failed') return <Failed what="your filing deadlines" message={load.message} retry={retry} />;
  if (load.value.length === 0) return <p className="muted">No tax or registry deadlines in the next three months.</p>;
  return (
    <>
      <ul className="filings">
        {load.value.slice(0, 8).map((f) => (
          <li key={`${f.due}-${f.title}`} data-overdue={f.overdue ? '' : undefined}>
            <span className="filing-day">{dayText(f.due)}</span>
            <span className="filing-title">{f.title}</span>
            {f.authority && <span className="muted small">{f.authority}</span>}
            {f.overdue && <span className="filing-overdue">Overdue</span>}
          </li>
        ))}
      </ul>
      <p className="muted small">Reminders only: check each deadline with the authority.</p>
    </>
  );
}

// The user's open joining journey, read once per user as Home opens; null
// while there is none (the widget is for joiners only).
export const myJourneyState = new Observable<Journey | null>(null);

export function useMyJourney(user: string | null, source: 'team' | 'cloud' | null): Journey | null {
  const journey = useObservable(myJourneyState);
  useEffect(() => {
    if (!source || !user) {
      myJourneyState.set(null);
      return;
    }
    let live = true;
    // The papers chip keeps the journeys; with a cloud company its paths
    // move under /v1/papers.
    const cases = source === 'team' ? jsonRequest('team', '/v1/offboarding/cases')
      : server.domain.call('papers', 'GET', '/v1/papers/offboarding/cases');
    cases.then(
      (answer) => { if (live) myJourneyState.set(myJourney(answer, user)); },
      // A server without journeys, or one that keeps them from this user,
      // leaves the widget out.
      () => { if (live) myJourneyState.set(null); },
    );
    return () => { live = false; };
  }, [user, source]);
  return journey;
}

function WelcomeWidget() {
  const journey = useObservable(myJourneyState);
  if (!journey) return <p className="muted">Your onboarding journey appears here once HR starts it.</p>;
  const left = journey.total - journey.done;
  return (
    <div className="welcome-widget" data-journey={journey.id}>
      <p>{journey.total === 0 ? 'Your journey has no steps yet.'
        : left === 0 ? `All ${journey.total} steps done — welcome aboard.` : `${journey.done} of ${journey.total} steps done.`}</p>
      <div className="setup-progress" role="progressbar" aria-label="Journey steps done"
        aria-valuemin={0} aria-valuemax={journey.total} aria-valuenow={journey.done}>
        <span style={{ width: `${journey.total === 0 ? 0 : (100 * journey.done) / journey.total}%` }} />
      </div>
      {journey.next && <p className="muted">{`Next: ${journey.next}`}</p>}
      <Button className="btn primary" onPress={() => emitWindowEvent('novra:open-chip-plugin', { pluginId: 'papers' })}>Open your journey</Button>
    </div>
  );
}

export function CompanyWidget({ id }: { id: string }) {
  if (id === 'setup') return <SetupWidget />;
  if (id === 'filings') return <FilingsWidget />;
  return <WelcomeWidget />;
}
