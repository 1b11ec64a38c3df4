import { describe, expect, it } from 'vitest';
import { answersToSend, missingAnswers, readForm, readForms, teamTimeline } from '../../src/profile/profile_forms';

const form = readForm({
  id: 'f1', title: 'Quarterly check-in', status: 'open', dueDate: '2027-01-15',
  questions: [
    { id: 'went-well', label: 'What went well?', required: true },
    { id: 'score', label: 'How was the quarter?', type: 'rating', required: true },
    { id: 'other', label: 'Anything else?' },
    { id: '', label: 'no id' },
  ],
  answers: { 'went-well': 'Shipping', score: 'five', other: 3 },
})!;

describe('profile forms', () => {
  it('reads questions and keeps only answers of a usable kind', () => {
    expect(form.questions.map((q) => q.id)).toEqual(['went-well', 'score', 'other']);
    expect(form.answers).toEqual({ 'went-well': 'Shipping' });
  });

  it('sends trimmed texts and whole ratings from 1 to 5 of known questions', () => {
    expect(answersToSend(form, { 'went-well': '  Shipping  ', score: 4, other: '', bogus: 'x' })).toEqual({ 'went-well': 'Shipping', score: 4 });
    expect(answersToSend(form, { score: 6 })).toEqual({});
    expect(answersToSend(form, { score: 2.5 })).toEqual({});
  });

  it('names the required questions still unanswered', () => {
    expect(missingAnswers(form, { 'went-well': '   ' }).map((q) => q.id)).toEqual(['went-well', 'score']);
    expect(missingAnswers(form, { 'went-well': 'ok', score: 1 })).toEqual([]);
  });

  it('lists open forms first, soonest due first', () => {
    const list = readForms({ requests: [
      { id: 'a', status: 'submitted', dueDate: '2027-01-01' },
      { id: 'b', dueDate: '2027-03-01' },
      { id: 'c' },
      { id: 'd', dueDate: '2027-02-01' },
      { title: 'no id' },
    ] });
    expect(list.map((f) => f.id)).toEqual(['d', 'b', 'c', 'a']);
  });
});

describe('the team timeline', () => {
  const directory = [
    { username: 'ana', displayName: 'Ana', team: 'Art' },
    { username: 'bo', displayName: 'Bo', team: 'Art' },
    { username: 'cy', displayName: 'Cy', team: 'Code' },
  ];
  const requests = { requests: [
    { id: 't1', username: 'bo', from: '2027-01-10', to: '2027-01-12', status: 'approved', type: 'Annual leave' },
    { id: 't2', username: 'cy', from: '2027-01-03', to: '2027-01-03', status: 'approved' },
    { id: 't3', username: 'ana', from: '2027-01-05', to: '2027-01-05', status: 'pending' },
    { id: 't4', username: 'bo', from: '2026-12-01', to: '2026-12-02', status: 'approved' },
    { id: 't5', username: 'bo', from: '2027-01-20', to: '2027-01-21', status: 'declined' },
    { id: 't6', username: 'bo', from: '2027-01-22', to: '2027-01-21', status: 'approved' },
  ] };
  it("shows the user's team from today on, soonest first", () => {
    const shown = teamTimeline(requests, directory, 'ana', '2026-12-29');
    expect(shown.map((e) => [e.id, e.name, e.status])).toEqual([['t3', 'Ana', 'pending'], ['t1', 'Bo', 'approved']]);
  });
  it("shows everyone's when the user has no team", () => {
    expect(teamTimeline(requests, [], 'ana', '2026-12-29').map((e) => e.id)).toEqual(['t2', 't3', 't1']);
  });
});
