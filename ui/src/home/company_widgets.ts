// What Home's company widgets make of their answers: the company setup's
// state ("Getting started"), the tax and registry deadlines ("Upcoming
// filings") and the user's own joining journey ("Your welcome").

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const str = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
const listOf = (v: unknown, ...keys: string[]): unknown[] => {
  if (Array.isArray(v)) return v;
  const r = rec(v);
  for (const k of keys) if (Array.isArray(r[k])) return r[k] as unknown[];
  return [];
};

export type SetupState = 'setup' | 'resume' | 'review' | 'verify' | 'done';

export const SETUP_ACTIONS: Record<SetupState, string> = {
  setup: 'Set up', resume: 'Resume setup', review: 'Review setup', verify: 'Verify', done: 'Review setup',
};

export interface SetupProgress {
  state: SetupState;
  saved: string[];
  skipped: string[];
  // The step the action opens the setup on.
  next: string;
  domain: string | null;
}

// The setup as "get_setup" answers it: whether it was completed, the steps
// saved so far (each skipped or not) and the company's joining domain with
// its verification. A completed setup with an unverified domain asks to
// verify it first; one with skipped steps offers to pick them up.
export function readSetup(answer: unknown, stepIds: readonly string[]): SetupProgress {
  const a = rec(answer);
  const completed = a.completed === true || a.setup_completed === true || typeof a.completed_at === 'string';
  const saved: string[] = [];
  const skipped: string[] = [];
  const note = (id: string | null, skip: boolean) => {
    if (!id || !stepIds.includes(id) || saved.includes(id)) return;
    saved.push(id);
    if (skip) skipped.push(id);
  };
  const steps = a.steps;
  if (Array.isArray(steps)) {
    for (const s of steps) {
      if (typeof s === 'string') note(s, false);
      else note(str(rec(s).step) ?? str(rec(s).id), rec(s).skipped === true);
    }
  } else {
    for (const [id, v] of Object.entries(rec(steps))) note(id, v === 'skipped' || rec(v).skipped === true);
  }
  const d = rec(a.domain);
  const domain = str(a.domain) ?? str(d.domain) ?? str(d.name);
  const verified = a.domain_verified === true || d.verified === true || d.status === 'verified';
  const first = stepIds[0] ?? '';
  const firstUnsaved = stepIds.find((s) => !saved.includes(s)) ?? first;
  if (!completed) return { state: saved.length === 0 ? 'setup' : 'resume', saved, skipped, next: saved.length === 0 ? first : firstUnsaved, domain };
  if (domain !== null && !verified) return { state: 'verify', saved, skipped, next: 'domain', domain };
  if (skipped.length > 0) return { state: 'review', saved, skipped, next: stepIds.find((s) => skipped.includes(s)) ?? first, domain };
  return { state: 'done', saved, skipped, next: first, domain };
}

export interface Filing {
  due: string;
  title: string;
  authority: string | null;
  overdue: boolean;
}

const DAY = /^\d{4}-\d{2}-\d{2}/;

// The deadlines "compliance_calendar" lists, soonest first; entries without
// a day or a title are left out, and those already met are not shown.
export function readFilings(answer: unknown, today: string): Filing[] {
  return listOf(answer, 'items', 'deadlines', 'filings').flatMap((x) => {
    const f = rec(x);
    const due = str(f.due_date) ?? str(f.due) ?? str(f.date);
    const title = str(f.title) ?? str(f.name) ?? str(f.label);
    if (!due || !DAY.test(due) || !title || f.done === true || f.status === 'filed') return [];
    const day = due.slice(0, 10);
    return [{ due: day, title, authority: str(f.authority) ?? str(f.agency), overdue: day < today }];
  }).sort((a, b) => (a.due < b.due ? -1 : a.due > b.due ? 1 : a.title.localeCompare(b.title)));
}

export interface Journey {
  id: string;
  date: string;
  done: number;
  total: number;
  next: string | null;
}

// The user's own joining case among the journeys the server lists: not yet
// signed off, the newest first when there are several.
export function myJourney(answer: unknown, user: string): Journey | null {
  const me = user.toLowerCase();
  const mine = listOf(answer, 'cases', 'items').map(rec).filter((c) =>
    c.kind === 'joining' && c.signedOff !== true && (str(c.person) ?? str(c.user) ?? '').toLowerCase() === me && str(c.id));
  if (mine.length === 0) return null;
  const dateOf = (c: Record<string, unknown>) => str(c.startDate) ?? str(c.date) ?? '';
  mine.sort((a, b) => (dateOf(a) < dateOf(b) ? 1 : dateOf(a) > dateOf(b) ? -1 : 0));
  const c = mine[0]!;
  const steps = listOf(c.steps).map(rec);
  const open = steps.find((s) => s.done !== true);
  return {
    id: str(c.id)!, date: dateOf(c), done: steps.filter((s) => s.done === true).length, total: steps.length,
    next: open ? str(open.title) : null,
  };
}
