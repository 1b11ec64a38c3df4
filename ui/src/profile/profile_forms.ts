// Profile's forms (the feedback and performance requests sent to the user)
// and team timeline (who in the user's team is away, and when), read from
// the team server's answers; anything malformed is left out.

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const str = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
const listOf = (v: unknown, key: string): unknown[] => (Array.isArray(v) ? v : Array.isArray(rec(v)[key]) ? rec(v)[key] as unknown[] : []);
const DAY = /^\d{4}-\d{2}-\d{2}$/;

export interface Question {
  id: string;
  label: string;
  type: 'text' | 'rating';
  required: boolean;
}

export type Answers = Record<string, string | number>;

export interface FormRequest {
  id: string;
  title: string;
  questions: Question[];
  answers: Answers;
  submitted: boolean;
  dueDate: string | null;
}

export function readForm(x: unknown): FormRequest | null {
  const f = rec(x);
  const id = str(f.id);
  if (!id) return null;
  const questions = listOf(f.questions, 'items').flatMap((q): Question[] => {
    const r = rec(q);
    const qid = str(r.id);
    const label = str(r.label) ?? str(r.text);
    if (!qid || !label) return [];
    return [{ id: qid, label, type: r.type === 'rating' ? 'rating' : 'text', required: r.required === true }];
  });
  // Only answers of the kind their question asks for are kept.
  const answers: Answers = {};
  const given = rec(f.answers);
  for (const q of questions) {
    const v = given[q.id];
    if (q.type === 'text' ? typeof v === 'string' : typeof v === 'number' && Number.isFinite(v)) answers[q.id] = v as string | number;
  }
  return {
    id, title: str(f.title) ?? 'Form', questions, answers, submitted: f.status === 'submitted',
    dueDate: typeof f.dueDate === 'string' && DAY.test(f.dueDate) ? f.dueDate : null,
  };
}

// Open forms first (soonest due first), then the submitted ones.
export function readForms(answer: unknown): FormRequest[] {
  const forms = listOf(answer, 'requests').flatMap((x) => { const f = readForm(x); return f ? [f] : []; });
  const due = (f: FormRequest) => f.dueDate ?? '9999-12-31';
  return forms.sort((a, b) => Number(a.submitted) - Number(b.submitted) || (due(a) < due(b) ? -1 : due(a) > due(b) ? 1 : 0));
}

// What a form's answers may be sent as: the trimmed texts and the ratings
// of known questions; an empty text is left out.
export function answersToSend(form: FormRequest, answers: Answers): Answers {
  const out: Answers = {};
  for (const q of form.questions) {
    const v = answers[q.id];
    if (q.type === 'rating' && typeof v === 'number' && Number.isInteger(v) && v >= 1 && v <= 5) out[q.id] = v;
    if (q.type === 'text' && typeof v === 'string' && v.trim() !== '') out[q.id] = v.trim();
  }
  return out;
}

// The questions still to answer before the form can be submitted.
export function missingAnswers(form: FormRequest, answers: Answers): Question[] {
  const sent = answersToSend(form, answers);
  return form.questions.filter((q) => q.required && sent[q.id] === undefined);
}

export interface TimelineEntry {
  id: string;
  username: string;
  name: string;
  type: string;
  from: string;
  to: string;
  status: 'approved' | 'pending';
}

// The team's time away from `today` on, soonest first: approved and pending
// requests of the people who share the user's team (everyone's when the
// user has no team), declined and past ones left out.
export function teamTimeline(requests: unknown, directory: unknown, me: string, today: string): TimelineEntry[] {
  const people = new Map<string, { name: string; team: string | null }>();
  for (const p of listOf(directory, 'people')) {
    const r = rec(p);
    const u = str(r.username) ?? str(r.id);
    if (u) people.set(u, { name: str(r.displayName) ?? str(r.name) ?? u, team: str(r.team) });
  }
  const myTeam = people.get(me)?.team ?? null;
  return listOf(requests, 'requests').flatMap((x): TimelineEntry[] => {
    const r = rec(x);
    const id = str(r.id);
    const username = str(r.username);
    const from = str(r.from);
    const to = str(r.to) ?? from;
    const status = r.status === 'approved' || r.status === 'pending' ? r.status : null;
    if (!id || !username || !from || !to || !DAY.test(from) || !DAY.test(to) || to < from || !status || to < today) return [];
    const person = people.get(username);
    if (myTeam !== null && username !== me && person?.team !== myTeam) return [];
    return [{ id, username, name: person?.name ?? username, type: str(r.type) ?? str(r.kind) ?? 'Time off', from, to, status }];
  }).sort((a, b) => (a.from < b.from ? -1 : a.from > b.from ? 1 : a.name.localeCompare(b.name)));
}
