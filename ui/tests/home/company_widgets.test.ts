import { describe, expect, it } from 'vitest';
import { myJourney, readFilings, readSetup } from '../../src/home/company_widgets';

const STEPS = ['welcome', 'company', 'about', 'teams', 'chips', 'domain', 'details', 'invite'];

describe("the company setup's state", () => {
  const cases: { name: string; answer: unknown; state: string; next: string; skipped?: string[] }[] = [
    { name: 'nothing saved yet', answer: { completed: false, steps: [] }, state: 'setup', next: 'welcome' },
    { name: 'no answer at all', answer: null, state: 'setup', next: 'welcome' },
    { name: 'some steps saved', answer: { completed: false, steps: [{ step: 'welcome' }, { step: 'company', skipped: true }] },
      state: 'resume', next: 'about', skipped: ['company'] },
    { name: 'steps as a map', answer: { steps: { welcome: { skipped: false }, about: 'skipped' } }, state: 'resume', next: 'company' },
    { name: 'done with skipped steps', answer: { completed: true, steps: [{ step: 'welcome' }, { step: 'teams', skipped: true }, { step: 'chips', skipped: true }] },
      state: 'review', next: 'teams', skipped: ['teams', 'chips'] },
    { name: 'done with a domain waiting', answer: { completed: true, steps: STEPS, domain: { domain: 'acme.test', verified: false } },
      state: 'verify', next: 'domain' },
    { name: 'done with a verified domain', answer: { completed: true, steps: STEPS, domain: { domain: 'acme.test', verified: true } },
      state: 'done', next: 'welcome' },
    { name: 'unknown and repeated steps count once', answer: { steps: ['welcome', 'welcome', 'bogus'] }, state: 'resume', next: 'company' },
  ];
  it.each(cases)('$name', ({ answer, state, next, skipped }) => {
    const p = readSetup(answer, STEPS);
    expect(p.state).toBe(state);
    expect(p.next).toBe(next);
    if (skipped) expect(p.skipped).toEqual(skipped);
  });
});

describe('upcoming filings', () => {
  it('lists open deadlines soonest first and marks the overdue ones', () => {
    const answer = [
      { due_date: '2027-01-31', title: 'VAT return', authority: 'Revenue' },
      { due_date: '2026-12-20', title: 'Annual return' },
      { due_date: '2027-01-05', title: 'Filed already', status: 'filed' },
      { due_date: 'soon', title: 'No day' },
      { due_date: '2027-01-02' },
    ];
    expect(readFilings(answer, '2026-12-29')).toEqual([
      { due: '2026-12-20', title: 'Annual return', authority: null, overdue: true },
      { due: '2027-01-31', title: 'VAT return', authority: 'Revenue', overdue: false },
    ]);
    expect(readFilings({ items: [{ date: '2027-02-01T00:00:00Z', name: 'PAYE' }] }, '2026-12-29')[0]?.due).toBe('2027-02-01');
  });
});

describe('the joining journey', () => {
  const cases = {
    cases: [
      { id: 'c1', kind: 'leaving', person: 'ana', steps: [] },
      { id: 'c2', kind: 'joining', person: 'ANA', startDate: '2026-12-01', steps: [{ title: 'Laptop', done: true }, { title: 'Meet your buddy' }] },
      { id: 'c3', kind: 'joining', person: 'ana', signedOff: true, startDate: '2026-12-20', steps: [] },
      { id: 'c4', kind: 'joining', person: 'bo', steps: [] },
    ],
  };
  it("is the user's own open joining case", () => {
    expect(myJourney(cases, 'ana')).toEqual({ id: 'c2', date: '2026-12-01', done: 1, total: 2, next: 'Meet your buddy' });
  });
  it('is none for a user without one', () => {
    expect(myJourney(cases, 'cy')).toBeNull();
    expect(myJourney({ error: 'nope' }, 'ana')).toBeNull();
  });
});
