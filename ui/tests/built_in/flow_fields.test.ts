// The flow chip's custom fields: values entered by type, formulas computed
// per task (also from other formulas, never in a loop), and a list
// filtered and sorted by any field.
import { describe, expect, it } from 'vitest';
import {
  arrange, cellsOf, cellText, parseInput, rowsOf, type Field, type Filter, type Sort, type Task,
} from '../../../chips/flow/fields';
import { taskChanges } from '../../../chips/flow/list_view';
import { dayOf } from '../../../chips/flow/formula';

const field = (id: string, name: string, type: Field['type'], extra: Partial<Field> = {}): Field =>
  ({ id, name, type, options: [], formula: '', scope: 'list', ...extra });
const F = {
  cost: field('f-cost', 'Cost', 'money'),
  hours: field('f-hours', 'Hours', 'number'),
  tier: field('f-tier', 'Tier', 'dropdown', { options: ['High', 'Medium', 'Low'] }),
  tags: field('f-tags', 'Tags', 'labels', { options: ['rig', 'anim', 'fx'] }),
  ok: field('f-ok', 'Approved', 'checkbox'),
  start: field('f-start', 'Start', 'date', { scope: 'space' }),
  owner: field('f-owner', 'Owner', 'person'),
  note: field('f-note', 'Note', 'text'),
};
const FIELDS = Object.values(F);
const TODAY = dayOf('2027-02-10')!;
const task = (id: string, fields: Record<string, unknown>, extra: Partial<Task> = {}): Task =>
  ({ id, title: `Task ${id}`, status: 'todo', due: '', list: 'Shots', fields, ...extra });

describe('entering a value', () => {
  it.each<[string, Field, string | boolean | string[], unknown]>([
    ['money with separators and a currency', F.cost, 'TTD 1,250.50', { value: 1250.5 }],
    ['a number', F.hours, ' 7.5 ', { value: 7.5 }],
    ['not a number', F.hours, 'seven', { error: 'Hours takes a number.' }],
    ['a blank number clears it', F.hours, '  ', { value: null }],
    ['a date', F.start, '2027-02-29', { error: 'Start takes a date as YYYY-MM-DD.' }],
    ['a real date', F.start, '2028-02-29', { value: '2028-02-29' }],
    ['a dropdown option in any case', F.tier, 'medium', { value: 'Medium' }],
    ['an unknown option', F.tier, 'Urgent', { error: 'Tier has no option "Urgent".' }],
    ['labels, each once', F.tags, ['rig', 'fx', 'rig'], { value: ['rig', 'fx'] }],
    ['labels typed with commas', F.tags, 'anim, rig', { value: ['anim', 'rig'] }],
    ['an unknown label', F.tags, ['rig', 'lighting'], { error: 'Tags has no label "lighting".' }],
    ['no labels clears them', F.tags, [], { value: null }],
    ['a checkbox', F.ok, true, { value: true }],
    ['a formula is never entered', field('x', 'Margin', 'formula', { formula: '1' }), '3', { error: 'Margin is computed from its formula.' }],
  ])('%s', (_, f, input, want) => expect(parseInput(f, input)).toEqual(want));
});

describe('formula fields of a task', () => {
  const margin = field('f-margin', 'Margin', 'formula', { formula: '{Cost} - {Hours} * 40' });
  const flag = field('f-flag', 'Flag', 'formula', { formula: 'IF({Margin} < 0, "loss", "ok")' });
  const left = field('f-left', 'Days left', 'formula', { formula: 'DAYS({Due date}, TODAY())' });
  const bad = field('f-bad', 'Bad', 'formula', { formula: '{Cost} *' });
  const loopA = field('f-a', 'A', 'formula', { formula: '{B} + 1' });
  const loopB = field('f-b', 'B', 'formula', { formula: '{A} + 1' });
  const readsBad = field('f-rb', 'Reads bad', 'formula', { formula: '{Bad} + 1' });
  const all = [...FIELDS, margin, flag, left, bad, loopA, loopB, readsBad];
  const cells = cellsOf(task('t', { 'f-cost': 200, 'f-hours': 6 }, { due: '2027-02-20' }), all, TODAY);
  const text = (f: Field) => cellText(f, cells.get(f.id));

  it('computes from stored fields, from other formulas and from the task itself', () => {
    expect([text(margin), text(flag), text(left)]).toEqual(['-40', 'loss', '10']);
  });
  it('shows the money and the labels as a list shows them', () => {
    const c = cellsOf(task('t', { 'f-cost': 1234.5, 'f-tags': ['rig', 'fx'] }), FIELDS, TODAY);
    expect([cellText(F.cost, c.get('f-cost')), cellText(F.tags, c.get('f-tags'))]).toEqual(['TTD 1,234.50', 'rig, fx']);
  });
  it('gives a bad formula its error, and one that reads it the reason', () => {
    expect(text(bad)).toBe('Error: The formula ends too soon');
    expect(text(readsBad)).toBe('Error: Bad: The formula ends too soon');
  });
  it('stops a formula that reads itself through another', () => {
    expect(text(loopA)).toMatch(/^Error: The formula of [AB] refers back to itself$/);
    expect(text(loopB)).toMatch(/^Error: The formula of [AB] refers back to itself$/);
  });
  it('leaves a formula of an empty field empty', () => {
    expect(cellText(margin, cellsOf(task('t', { 'f-hours': 6 }), all, TODAY).get(margin.id))).toBe('');
  });
});

describe('filters and sorts by field', () => {
  const tasks = [
    task('a', { 'f-cost': 300, 'f-tier': 'Low', 'f-tags': ['rig'], 'f-ok': true, 'f-start': '2027-01-05', 'f-owner': 'ana', 'f-note': 'Face rig' }, { status: 'done', due: '2027-03-01' }),
    task('b', { 'f-cost': 50, 'f-tier': 'High', 'f-tags': ['anim', 'fx'], 'f-start': '2027-02-01', 'f-owner': 'ben' }, { status: 'review' }),
    task('c', { 'f-cost': 120.5, 'f-tier': 'Medium', 'f-note': 'Hair fx' }, { due: '2027-02-15' }),
    task('d', {}, { status: 'in_progress', due: '2027-02-11' }),
  ];
  const rows = rowsOf(tasks, FIELDS, TODAY);
  const ids = (filters: Filter[], sort: Sort | null = null) => arrange(rows, FIELDS, filters, sort).map((r) => r.task.id);
  const f = (fieldId: string, op: Filter['op'], value = ''): Filter => ({ fieldId, op, value });

  it.each<[string, Filter[], string[]]>([
    ['money greater than', [f('f-cost', 'gt', '100')], ['a', 'c']],
    ['money at most, empty left out', [f('f-cost', 'le', '120.5')], ['b', 'c']],
    ['number not equal keeps set values only', [f('f-cost', 'ne', '50')], ['a', 'c']],
    ['dropdown is', [f('f-tier', 'is', 'high')], ['b']],
    ['dropdown is not keeps empty ones', [f('f-tier', 'is_not', 'High')], ['a', 'c', 'd']],
    ['labels has', [f('f-tags', 'has', 'fx')], ['b']],
    ['labels empty', [f('f-tags', 'empty')], ['c', 'd']],
    ['checkbox checked', [f('f-ok', 'checked')], ['a']],
    ['checkbox not checked', [f('f-ok', 'unchecked')], ['b', 'c', 'd']],
    ['date before', [f('f-start', 'before', '2027-02-01')], ['a']],
    ['date on', [f('f-start', 'on', '2027-02-01')], ['b']],
    ['person is', [f('f-owner', 'is', 'BEN')], ['b']],
    ['text contains', [f('f-note', 'contains', 'FX')], ['c']],
    ['text is not empty', [f('f-note', 'not_empty')], ['a', 'c']],
    ['the task status', [f('@status', 'is', 'review')], ['b']],
    ['the due date after', [f('@due', 'after', '2027-02-12')], ['a', 'c']],
    ['filters together', [f('f-cost', 'gt', '40'), f('f-tags', 'not_empty')], ['a', 'b']],
    ['a removed field filters nothing out', [f('f-gone', 'is', 'x')], ['a', 'b', 'c', 'd']],
  ])('%s', (_, filters, want) => expect(ids(filters)).toEqual(want));

  it.each<[string, Sort, string[]]>([
    ['money up, empty last', { fieldId: 'f-cost', dir: 'asc' }, ['b', 'c', 'a', 'd']],
    ['money down, empty still last', { fieldId: 'f-cost', dir: 'desc' }, ['a', 'c', 'b', 'd']],
    ['dropdown by the order of its options', { fieldId: 'f-tier', dir: 'asc' }, ['b', 'c', 'a', 'd']],
    ['date', { fieldId: 'f-start', dir: 'desc' }, ['b', 'a', 'c', 'd']],
    ['status by its order', { fieldId: '@status', dir: 'asc' }, ['c', 'd', 'b', 'a']],
    ['due date', { fieldId: '@due', dir: 'asc' }, ['d', 'c', 'a', 'b']],
    ['text without case', { fieldId: 'f-note', dir: 'asc' }, ['a', 'c', 'b', 'd']],
    ['ties keep the list order', { fieldId: 'f-ok', dir: 'asc' }, ['a', 'b', 'c', 'd']],
  ])('sorts by %s', (_, sort, want) => expect(ids([], sort)).toEqual(want));

  it('sorts by a formula that fails for some tasks with those last', () => {
    const ratio = field('f-r', 'Per hour', 'formula', { formula: '{Cost} / {Hours}' });
    const hours = [task('x', { 'f-cost': 100, 'f-hours': 0 }), task('y', { 'f-cost': 100, 'f-hours': 4 }), task('z', { 'f-cost': 90, 'f-hours': 9 })];
    const all = [...FIELDS, ratio];
    expect(arrange(rowsOf(hours, all, TODAY), all, [], { fieldId: 'f-r', dir: 'desc' }).map((r) => r.task.id)).toEqual(['y', 'z', 'x']);
    expect(arrange(rowsOf(hours, all, TODAY), all, [f('f-r', 'gt', '12')], null).map((r) => r.task.id)).toEqual(['y']);
  });
});

describe('what the task view sends', () => {
  const t = task('t', { 'f-cost': 10, 'f-tags': ['rig'] }, { due: '2027-02-20', assignee: 'ana' });
  const draft = (changes: Record<string, string | boolean | string[]>) => ({
    '@title': 'Task t', '@status': 'todo', '@due': '2027-02-20', '@assignee': 'ana', 'f-cost': '10', 'f-hours': '', 'f-tier': '',
    'f-tags': ['rig'], 'f-ok': false, 'f-start': '', 'f-owner': '', 'f-note': '', ...changes,
  });
  it.each<[string, Record<string, string | boolean | string[]>, unknown]>([
    ['nothing changed', {}, { body: {} }],
    ['only what changed, typed', { 'f-cost': '12.25', 'f-ok': true, '@status': 'review' }, { body: { status: 'review', fields: { 'f-cost': 12.25, 'f-ok': true } } }],
    ['a cleared value as null', { 'f-cost': '', 'f-tags': [], '@due': '' }, { body: { dueDate: null, fields: { 'f-cost': null, 'f-tags': null } } }],
    ['every bad value named, nothing sent', { 'f-hours': 'lots', 'f-start': '31/01/2027', '@title': ' ' },
      { errors: { '@title': 'A task needs a title.', 'f-hours': 'Hours takes a number.', 'f-start': 'Start takes a date as YYYY-MM-DD.' } }],
  ])('%s', (_, changes, want) => expect(taskChanges(t, FIELDS, draft(changes))).toEqual(want));
});
