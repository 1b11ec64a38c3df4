// Templates of the flow chip: names, dates moved to today, a task's values
// placed by field name, folders made before what they hold, and the
// Templates section and the save form with a test host.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { Field } from '../../../chips/flow/fields';
import { dayOf } from '../../../chips/flow/formula';
import { DEFAULT_TYPE, type TaskType } from '../../../chips/flow/task_types';
import {
  foldersInOrder, shiftDate, shiftedTask, shiftOf, taskBody, templateNameProblem, uniqueName, type FieldDef, type TaskContent, type Template,
} from '../../../chips/flow/templates';
import { SaveAsTemplate, TemplatesSection } from '../../../chips/flow/templates_view';
import { flowApi } from './flow_api_stub';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const day = (s: string) => dayOf(s)!;

describe('names', () => {
  it.each<[string, string, string[], string]>([
    ['a free name is kept', 'Shots', ['Edit'], 'Shots'],
    ['a taken name gets (2)', 'Shots', ['Shots', 'Edit'], 'Shots (2)'],
    ['case does not make a name free', 'Shots', ['shots'], 'Shots (2)'],
    ['the first free number is used', 'Shots', ['Shots', 'Shots (2)', 'Shots (4)'], 'Shots (3)'],
    ['spaces around the name go', '  Shots ', [], 'Shots'],
  ])('%s', (_, name, taken, want) => {
    expect(uniqueName(name, taken)).toBe(want);
  });

  const existing: Template[] = [{ id: 't1', name: 'Shot task', kind: 'task', anchor: '2027-01-04', summary: '' }];
  it.each<[string, string, Template['kind'], string | null]>([
    ['a new name', 'Episode', 'task', null],
    ['the same name for another kind', 'Shot task', 'list', null],
    ['the same name and kind, in other case', 'shot TASK', 'task', 'There is already a Task template called Shot task.'],
    ['an empty name', '   ', 'list', 'A template needs a name.'],
    ['a long name', 'x'.repeat(81), 'space', 'A template’s name is at most 80 characters.'],
  ])('%s', (_, name, kind, problem) => {
    expect(templateNameProblem(name, kind, existing)).toBe(problem);
  });
});

describe('dates move by the days since the template was saved', () => {
  it.each<[string, string, string, number]>([
    ['saved today', '2027-01-04', '2027-01-04', 0],
    ['saved ten days ago', '2027-01-04', '2027-01-14', 10],
    ['across a year and a leap day', '2027-12-30', '2028-03-01', 62],
    ['no day saved', '', '2027-01-14', 0],
    ['a day that is none', '2027-02-30', '2027-03-14', 0],
  ])('%s', (_, anchor, now, shift) => {
    expect(shiftOf(anchor, day(now))).toBe(shift);
  });

  it.each<[string, number, string]>([
    ['2027-01-31', 1, '2027-02-01'],
    ['2028-02-28', 1, '2028-02-29'],
    ['2027-03-01', -1, '2027-02-28'],
    ['not a date', 5, 'not a date'],
  ])('%s moved by %d is %s', (date, days, want) => {
    expect(shiftDate(date, days)).toBe(want);
  });

  it('moves the due date and date fields, nothing else', () => {
    const defs: FieldDef[] = [{ name: 'Review', type: 'date', options: [], formula: '' }, { name: 'Note', type: 'text', options: [], formula: '' }];
    const task: TaskContent = { title: 'Rig', status: 'review', dueDate: '2027-01-10', assignee: 'ana', type: '', values: { review: '2027-01-12', Note: '2027-01-12' } };
    expect(shiftedTask(task, defs, 7)).toEqual({ ...task, dueDate: '2027-01-17', values: { review: '2027-01-19', Note: '2027-01-12' } });
    expect(shiftedTask({ ...task, dueDate: '' }, defs, 7).dueDate).toBe('');
  });
});

describe('a task of a template in a list', () => {
  const defs: FieldDef[] = [
    { name: 'Cost', type: 'money', options: [], formula: '' },
    { name: 'Tier', type: 'dropdown', options: ['Hero'], formula: '' },
    { name: 'Hours', type: 'number', options: [], formula: '' },
    { name: 'Rate', type: 'formula', options: [], formula: '{Cost}/{Hours}' },
  ];
  const field = (id: string, name: string, type: Field['type']): Field => ({ id, name, type, options: [], formula: '', scope: 'list' });
  const BUG: TaskType = { id: 'type-9', name: 'Bug', icon: 'bug_report', colour: '#e5534b', scope: 'list' };
  const task: TaskContent = { title: 'Wing clips', status: 'in_progress', dueDate: '2027-02-01', assignee: 'ben', type: 'bug', values: { Cost: 300, Tier: 'Hero', Hours: 4, Rate: 75 } };

  it('places values by field name and type, the type by name, and names what has no place', () => {
    const fields = [field('f1', 'cost', 'money'), field('f2', 'Tier', 'text'), field('f3', 'Rate', 'formula')];
    expect(taskBody(task, defs, fields, [DEFAULT_TYPE, BUG])).toEqual({
      body: { title: 'Wing clips', status: 'in_progress', dueDate: '2027-02-01', assignee: 'ben', fields: { f1: 300 }, typeId: 'type-9' },
      dropped: ['Tier', 'Hours', 'Rate'],
    });
  });

  it('makes a plain task where the type is missing, and sends no empty members', () => {
    const plain = { ...task, dueDate: '', assignee: '', values: {} };
    expect(taskBody(plain, defs, [], [DEFAULT_TYPE])).toEqual({ body: { title: 'Wing clips', status: 'in_progress' }, dropped: ['type bug'] });
    expect(taskBody({ ...plain, type: 'Task' }, defs, [], [DEFAULT_TYPE]).dropped).toEqual([]);
  });
});

describe('folders of a Space template', () => {
  it('come after their parents; one whose parent is missing sits at the top, and a loop does not hang', () => {
    const order = foldersInOrder([
      { key: 'c', name: 'C', parent: 'b' }, { key: 'b', name: 'B', parent: 'a' }, { key: 'a', name: 'A', parent: null },
      { key: 'd', name: 'D', parent: 'gone' }, { key: 'x', name: 'X', parent: 'y' }, { key: 'y', name: 'Y', parent: 'x' },
    ]);
    expect(order.map((f) => `${f.key}<${f.parent ?? ''}`)).toEqual(['a<', 'd<', 'b<a', 'c<b', 'x<', 'y<']);
  });
});

describe('the Templates section', () => {
  const TEMPLATES = [
    { id: 'tp1', name: 'Shot list', kind: 'list', anchor: '2027-01-04', summary: '2 tasks · 1 field' },
    { id: 'tp2', name: 'Bug report', kind: 'task', anchor: '2027-01-04', summary: 'Bug' },
  ];
  const CONTENT = {
    name: 'Shots', types: [{ name: 'Bug', icon: 'bug_report', colour: '#e5534b' }], fields: [{ name: 'Cost', type: 'money', options: [] }],
    tasks: [
      { title: 'Rig', status: 'todo', dueDate: '2027-01-10', assignee: '', type: 'Bug', values: { Cost: 900 } },
      { title: 'Light', status: 'review', dueDate: '', assignee: 'ana', type: '', values: {} },
    ],
  };

  it('makes a List from a template in a Space, with a free name, its type and field, and dates moved', async () => {
    const sent: [string, string, unknown][] = [];
    let made = false;
    const record = (m: string, p: string, reply: unknown) => (b: unknown) => { sent.push([m, p, b]); return reply; };
    flowApi({
      'GET /v1/flow/templates': { templates: TEMPLATES },
      'GET /v1/flow/templates/tp1': { ...TEMPLATES[0], content: CONTENT },
      'GET /v1/flow/spaces': { spaces: [{ id: 's1', name: 'Film' }] },
      'GET /v1/flow/spaces/s1/nodes': () => ({ nodes: [{ id: 'f1', name: 'Edit', kind: 'folder', parentId: null }, { id: 'l1', name: 'Shots', kind: 'list', parentId: 'f1' }] }),
      'POST /v1/flow/spaces/s1/nodes': record('POST', 'nodes', { id: 'l2' }),
      'GET /v1/flow/lists/l2/fields': () => ({ fields: made ? [{ id: 'f1', name: 'Cost', type: 'money' }] : [] }),
      'GET /v1/flow/lists/l2/tasks': { tasks: [] },
      'GET /v1/flow/lists/l2/task-types': () => ({ taskTypes: made ? [DEFAULT_TYPE, { id: 'ty1', name: 'Bug', icon: 'bug_report', colour: '#e5534b' }] : [DEFAULT_TYPE] }),
      'POST /v1/flow/lists/l2/task-types': record('POST', 'types', { id: 'ty1' }),
      'POST /v1/flow/lists/l2/fields': (b: unknown) => { made = true; sent.push(['POST', 'fields', b]); return { id: 'f1' }; },
      'POST /v1/flow/lists/l2/tasks': record('POST', 'tasks', { id: 'tk' }),
    });
    render(<TemplatesSection />);
    const row = await screen.findByRole('listitem', { name: 'Shot list' });
    expect(screen.getByRole('region', { name: 'List templates' })).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: 'Use Shot list' }));
    const form = await screen.findByRole('form', { name: 'New List from Shot list' });
    fireEvent.click(within(form).getByRole('button', { name: 'Make List' }));
    const status = await screen.findByRole('status');
    expect(status.textContent).toBe('Made the List “Shots (2)” with 2 tasks.');
    const shift = shiftOf('2027-01-04', (await import('../../../chips/flow/fields')).today());
    expect(sent).toEqual([
      ['POST', 'nodes', { name: 'Shots (2)', kind: 'list', parentId: null }],
      ['POST', 'types', { name: 'Bug', icon: 'bug_report', colour: '#e5534b' }],
      ['POST', 'fields', { name: 'Cost', type: 'money' }],
      ['POST', 'tasks', { title: 'Rig', status: 'todo', dueDate: shiftDate('2027-01-10', shift), fields: { f1: 900 }, typeId: 'ty1' }],
      ['POST', 'tasks', { title: 'Light', status: 'review', assignee: 'ana' }],
    ]);
  });

  it('deletes a template, and says when there are none', async () => {
    let templates = TEMPLATES;
    const call = flowApi({
      'GET /v1/flow/templates': () => ({ templates }),
      'DELETE /v1/flow/templates/tp2': () => { templates = templates.filter((t) => t.id !== 'tp2'); return null; },
    });
    render(<TemplatesSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Delete template Bug report' }));
    await waitFor(() => expect(screen.queryByRole('region', { name: 'Task templates' })).toBeNull());
    expect(call.mock.calls.some((c) => c[0] === 'DELETE' && c[1] === '/v1/flow/templates/tp2')).toBe(true);
    templates = [];
    cleanup();
    render(<TemplatesSection />);
    expect((await screen.findByText('No templates yet.'))).toBeTruthy();
  });
});

describe('saving as a template', () => {
  it('refuses a name its kind already has, then saves under another with the day it was saved', async () => {
    const saved: unknown[] = [];
    flowApi({
      'GET /v1/flow/templates': { templates: [{ id: 'tp1', name: 'Shots', kind: 'list', anchor: '2027-01-04' }] },
      'POST /v1/flow/templates': (b: unknown) => { saved.push(b); return { id: 'tp9', name: 'Shots v2', kind: 'list' }; },
    });
    const content = { name: 'Shots', types: [], fields: [], tasks: [] };
    render(<SaveAsTemplate kind="list" defaultName="Shots" snapshot={async () => content} />);
    fireEvent.click(screen.getByRole('button', { name: 'Template from this List' }));
    const form = screen.getByRole('form', { name: 'Template from this List' });
    fireEvent.click(within(form).getByRole('button', { name: 'Save template' }));
    expect((await screen.findByRole('alert')).textContent).toContain('There is already a List template called Shots.');
    fireEvent.change(within(form).getByLabelText('Template name'), { target: { value: 'Shots v2' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save template' }));
    expect((await screen.findByRole('status')).textContent).toBe('Saved as the template “Shots v2”.');
    expect(saved).toEqual([{ name: 'Shots v2', kind: 'list', anchor: expect.stringMatching(/^\d{4}-\d{2}-\d{2}$/), summary: '0 tasks · 0 fields', content }]);
  });
});
