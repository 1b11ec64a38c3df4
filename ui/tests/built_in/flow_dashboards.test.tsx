// Dashboards of the flow chip: the counts and the due list its cards show,
// and the Dashboards section with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { byAssignee, byStatus, cardBody, dueSoon, dueText, inScope } from '../../../chips/flow/dashboards';
import { DashboardsSection } from '../../../chips/flow/dashboards_view';
import { today, type Task } from '../../../chips/flow/fields';
import { dayOf } from '../../../chips/flow/formula';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  vi.useRealTimers();
});

const task = (id: string, status: string, assignee: string, due = '', listId = 'l1'): Task =>
  ({ id, title: `Task ${id}`, status, due, list: '', listId, assignee, fields: {} });
const TASKS = [
  task('a', 'todo', 'ana', '2027-02-08'), task('b', 'done', 'ana', '2027-02-01'), task('c', 'review', 'ben', '2027-02-10'),
  task('d', 'todo', '', '2027-02-17', 'l2'), task('e', 'blocked', 'ben', '2027-02-11'), task('f', 'todo', 'cy', '', 'l2'),
  task('g', 'in_progress', 'ben', '2027-03-30'),
];
const TODAY = dayOf('2027-02-10')!;

describe('dashboard cards', () => {
  it('counts every status of the workflow in order, then unknown ones', () => {
    expect(byStatus(TASKS).map((c) => [c.label, c.count])).toEqual([
      ['To do', 3], ['In progress', 1], ['In review', 1], ['Done', 1], ['blocked', 1],
    ]);
    expect(byStatus([]).map((c) => c.count)).toEqual([0, 0, 0, 0]);
  });

  it('counts open tasks per person, most first, unassigned last', () => {
    expect(byAssignee(TASKS).map((c) => [c.label, c.count])).toEqual([['ben', 3], ['ana', 1], ['cy', 1], ['Unassigned', 1]]);
  });

  it.each<[string, number, string[]]>([
    ['a week ahead, overdue first, done and undated left out', 7, ['a', 'c', 'e', 'd']],
    ['a day ahead', 1, ['a', 'c', 'e']],
  ])('lists tasks due: %s', (_, days, ids) => {
    expect(dueSoon(TASKS, TODAY, days).map((d) => d.task.id)).toEqual(ids);
  });

  it.each([[-1, '1 day overdue'], [-3, '3 days overdue'], [0, 'due today'], [1, 'due tomorrow'], [6, 'due in 6 days']])(
    '%i days reads %s', (n, text) => expect(dueText(n)).toBe(text));

  it('scopes a card to one List or all', () => {
    expect(inScope(TASKS, 'l2').map((t) => t.id)).toEqual(['d', 'f']);
    expect(inScope(TASKS, '')).toHaveLength(7);
  });

  it('stores only what a card of its kind uses', () => {
    expect(cardBody({ kind: 'goal', listId: 'l1', goalId: 'g1', days: 7 })).toEqual({ kind: 'goal', goalId: 'g1' });
    expect(cardBody({ kind: 'due', listId: '', goalId: '', days: 14 })).toEqual({ kind: 'due', listId: '', days: 14 });
    expect(cardBody({ kind: 'status', listId: 'l1', goalId: '', days: 7 })).toEqual({ kind: 'status', listId: 'l1' });
  });
});

describe('the Dashboards section', () => {
  it('draws each card of a dashboard and adds one', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2027, 1, 10, 12));
    expect(today()).toEqual(TODAY);
    const patches: unknown[] = [];
    const dashboard = {
      id: 'd1', name: 'Studio', cards: [
        { kind: 'status', listId: 'l1' }, { kind: 'assignee', listId: '' }, { kind: 'goal', goalId: 'g1' }, { kind: 'due', listId: '', days: 7 },
      ],
    };
    const call = vi.fn(async (method: string, path: string, body?: unknown) => {
      if (method === 'GET' && path === '/v1/flow/dashboards') return { dashboards: [dashboard] };
      if (method === 'GET' && path === '/v1/flow/tasks') return { tasks: TASKS.map((t) => ({ ...t, dueDate: t.due })) };
      if (method === 'GET' && path === '/v1/flow/goals') return { goals: [{ id: 'g1', name: 'Ship the trailer', kind: 'tasks', tasksDone: 1, tasksTotal: 4 }] };
      if (method === 'GET' && path === '/v1/flow/spaces') return { spaces: [{ id: 's', name: 'Film' }] };
      if (method === 'GET' && path === '/v1/flow/spaces/s/nodes') return { nodes: [{ id: 'l1', kind: 'list', name: 'Shots' }, { id: 'l2', kind: 'list', name: 'Edit' }] };
      if (method === 'PATCH' && path === '/v1/flow/dashboards/d1') {
        patches.push(body);
        return {};
      }
      throw new Error(`HTTP 404 for ${method} ${path}`);
    });
    installDataSdk({ caps: { flow: { call } } });
    render(<DashboardsSection />);
    const status = await screen.findByRole('listitem', { name: 'Tasks by status · Shots' });
    expect(within(status).getAllByRole('term').map((t) => t.textContent)).toEqual(['To do', 'In progress', 'In review', 'Done', 'blocked']);
    expect(within(status).getAllByRole('definition').map((d) => d.textContent)).toEqual(['1', '1', '1', '1', '1']);
    const people = screen.getByRole('listitem', { name: 'Tasks by assignee · all lists' });
    expect(within(people).getAllByRole('term').map((t) => t.textContent)).toEqual(['ben', 'ana', 'cy', 'Unassigned']);
    const goal = screen.getByRole('listitem', { name: 'Ship the trailer' });
    expect(within(goal).getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    const due = screen.getByRole('listitem', { name: 'Due in 7 days · all lists' });
    expect(within(due).getAllByRole('listitem').map((l) => l.textContent)).toEqual([
      'Task a2027-02-08 · 2 days overdue', 'Task c2027-02-10 · due today', 'Task e2027-02-11 · due tomorrow', 'Task d2027-02-17 · due in 7 days',
    ]);
    const add = screen.getByRole('form', { name: 'Add a card' });
    fireEvent.change(within(add).getByLabelText('Card'), { target: { value: 'due' } });
    fireEvent.change(within(add).getByLabelText('Of'), { target: { value: 'l2' } });
    fireEvent.change(within(add).getByLabelText('Days ahead'), { target: { value: '0' } });
    expect((within(add).getByRole('button', { name: 'Add card' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(add).getByLabelText('Days ahead'), { target: { value: '30' } });
    fireEvent.click(within(add).getByRole('button', { name: 'Add card' }));
    await waitFor(() => expect(patches).toHaveLength(1));
    expect(patches[0]).toEqual({
      cards: [
        { kind: 'status', listId: 'l1' }, { kind: 'assignee', listId: '' }, { kind: 'goal', goalId: 'g1' }, { kind: 'due', listId: '', days: 7 },
        { kind: 'due', listId: 'l2', days: 30 },
      ],
    });
  });
});
