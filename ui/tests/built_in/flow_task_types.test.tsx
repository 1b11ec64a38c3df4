// Task types of the flow chip: which types a list offers, the filter by
// type, and a List's table, task view and types panel with a test host.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { ListView } from '../../../chips/flow/list_view';
import { DEFAULT_TYPE, passesTypes, typeOf, typeProblem, typesOf, type TaskType } from '../../../chips/flow/task_types';
import { flowApi } from './flow_api_stub';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const BUG: TaskType = { id: 'type-bug', name: 'Bug', icon: 'bug_report', colour: '#e5534b', scope: 'space' };
const MILESTONE: TaskType = { id: 'type-ms', name: 'Milestone', icon: 'flag', colour: '#3fb950', scope: 'list' };
const TYPES = [DEFAULT_TYPE, BUG, MILESTONE];

describe('the types a list offers', () => {
  it('puts the built-in Task first and once, and reads what it can of the rest', () => {
    const types = typesOf([
      { id: 'type-bug', name: 'Bug', icon: 'bug_report', colour: '#e5534b', scope: 'space' },
      { id: 'task', name: 'Task', icon: 'check_box', colour: '#8a94a6', scope: 'builtin' },
      { id: 'type-bug', name: 'Bug again', icon: 'bug_report', colour: '#e5534b', scope: 'space' },
      { id: 'type-x', name: 'Odd', icon: 'no_such_icon', colour: 'red', scope: 'list' },
      { name: 'No id' },
    ]);
    expect(types.map((t) => [t.id, t.name, t.icon, t.colour])).toEqual([
      ['task', 'Task', 'check_box', '#8a94a6'], ['type-bug', 'Bug', 'bug_report', '#e5534b'], ['type-x', 'Odd', 'check_box', '#8a94a6'],
    ]);
  });

  it.each<[string, string | undefined, string[], boolean]>([
    ['no type picked passes a Bug', 'type-bug', [], true],
    ['no type picked passes an untyped task', undefined, [], true],
    ['a Bug passes Bug', 'type-bug', ['type-bug'], true],
    ['a Bug fails Milestone', 'type-bug', ['type-ms'], false],
    ['a Bug passes Task or Bug', 'type-bug', ['task', 'type-bug'], true],
    ['an untyped task is a Task', undefined, ['task'], true],
    ['an untyped task is no Bug', '', ['type-bug'], false],
    ['a task of a removed type is a Task', 'type-gone', ['task'], true],
    ['a task of a removed type is not what it was', 'type-gone', ['type-gone'], false],
  ])('%s', (_, typeId, picked, passes) => {
    expect(passesTypes(typeId, picked, TYPES)).toBe(passes);
  });

  it('reads an unknown or missing type as a Task', () => {
    expect([typeOf('type-ms', TYPES).name, typeOf('type-gone', TYPES).name, typeOf(undefined, TYPES).name]).toEqual(['Milestone', 'Task', 'Task']);
  });

  it.each<[string, string, string | null]>([
    ['Shot', '#112233', null],
    ['  ', '#112233', 'A task type needs a name.'],
    ['bug', '#112233', 'This list already has a type called Bug.'],
    [' TASK ', '#112233', 'This list already has a type called Task.'],
    ['Shot', 'blue', 'Pick a colour.'],
    ['x'.repeat(41), '#112233', 'A task type’s name is at most 40 characters.'],
  ])('a new type named %j in %s', (name, colour, problem) => {
    expect(typeProblem(name, colour, TYPES)).toBe(problem);
  });
});

describe('a List with task types', () => {
  const LIST = { id: 'list-2', name: 'Shots', space: 'space-1' };
  const TASKS = [
    { id: 't1', title: 'Rig the dragon', status: 'todo', typeId: 'task' },
    { id: 't2', title: 'Wing clips through', status: 'todo', typeId: 'type-bug' },
    { id: 't3', title: 'Animatic locked', status: 'review', typeId: 'type-ms' },
    { id: 't4', title: 'Old import', status: 'todo' },
  ];
  const answers = () => ({
    'GET /v1/flow/lists/list-2/fields': { fields: [] },
    'GET /v1/flow/lists/list-2/tasks': { tasks: TASKS },
    'GET /v1/flow/lists/list-2/task-types': { taskTypes: [DEFAULT_TYPE, BUG, MILESTONE] },
  });
  const names = () => within(screen.getByRole('table')).getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell')[0]!.textContent);

  it('marks each task with its type and filters by type', async () => {
    flowApi(answers());
    render(<ListView list={LIST} />);
    const table = await screen.findByRole('table', { name: 'Tasks of Shots' });
    expect(within(table).getAllByRole('img').map((i) => i.getAttribute('aria-label'))).toEqual(['Task', 'Bug', 'Milestone', 'Task']);
    // The mark adds no text to the task's cell.
    expect(names()).toEqual(['Rig the dragon', 'Wing clips through', 'Animatic locked', 'Old import']);
    const filter = screen.getByRole('group', { name: 'Filter by type' });
    fireEvent.click(within(filter).getByRole('button', { name: 'Bug Bug' }));
    expect(names()).toEqual(['Wing clips through']);
    fireEvent.click(within(filter).getByRole('button', { name: 'Task Task' }));
    expect(names()).toEqual(['Rig the dragon', 'Wing clips through', 'Old import']);
    expect(screen.getByText('3 of 4 tasks')).toBeTruthy();
    fireEvent.click(within(filter).getByRole('button', { name: 'All types' }));
    expect(names()).toHaveLength(4);
  });

  it('makes a task of the chosen type, and changes a task’s type in the task view', async () => {
    const call = flowApi({ ...answers(), 'POST /v1/flow/lists/list-2/tasks': { id: 't5' }, 'PATCH /v1/flow/tasks/t1': { ok: true } });
    render(<ListView list={LIST} />);
    await screen.findByRole('table');
    fireEvent.change(screen.getByLabelText('New task'), { target: { value: 'Feathers flicker' } });
    fireEvent.change(screen.getByLabelText('Type of the new task'), { target: { value: 'type-bug' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('POST', '/v1/flow/lists/list-2/tasks', { title: 'Feathers flicker', status: 'todo', typeId: 'type-bug' }));
    // The list reloads after the new task is made, and a click on the table
    // being replaced opens nothing: click again until the task view is up.
    const taskReads = () => call.mock.calls.filter(([m, p]) => m === 'GET' && p === '/v1/flow/lists/list-2/tasks').length;
    await waitFor(() => expect(taskReads()).toBe(2));
    const view = await waitFor(() => {
      fireEvent.click(screen.getByRole('button', { name: 'Rig the dragon' }));
      return screen.getByRole('region', { name: 'Task Rig the dragon' });
    });
    expect((within(view).getByLabelText('Type') as HTMLSelectElement).value).toBe('task');
    fireEvent.change(within(view).getByLabelText('Type'), { target: { value: 'type-ms' } });
    fireEvent.click(within(view).getByRole('button', { name: 'Save task' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PATCH', '/v1/flow/tasks/t1', { typeId: 'type-ms' }));
  });

  it('adds a type to the whole Space and removes one, in the types panel', async () => {
    const made: unknown[] = [];
    const call = flowApi({
      ...answers(),
      'POST /v1/flow/spaces/space-1/task-types': (b: unknown) => { made.push(b); return { id: 'type-new' }; },
      'DELETE /v1/flow/task-types/type-ms': null,
    });
    render(<ListView list={LIST} />);
    await screen.findByRole('table');
    fireEvent.click(screen.getByRole('button', { name: 'Types' }));
    const panel = screen.getByRole('region', { name: 'Task types' });
    expect(within(panel).queryByRole('button', { name: 'Remove type Task' })).toBeNull();
    const form = within(panel).getByRole('form', { name: 'New task type' });
    fireEvent.change(within(form).getByLabelText('Type name'), { target: { value: 'milestone' } });
    expect(within(form).getByRole('alert').textContent).toBe('This list already has a type called Milestone.');
    expect((within(form).getByRole('button', { name: 'Add type' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByLabelText('Type name'), { target: { value: 'Review note' } });
    fireEvent.change(within(form).getByLabelText('Icon'), { target: { value: 'brush' } });
    fireEvent.change(within(form).getByLabelText('Colour'), { target: { value: '#A371F7' } });
    fireEvent.change(within(form).getByLabelText('Type for'), { target: { value: 'space' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add type' }));
    await waitFor(() => expect(made).toEqual([{ name: 'Review note', icon: 'brush', colour: '#a371f7' }]));
    await waitFor(() => expect(call.mock.calls.filter((c) => c[1].endsWith('/task-types') && c[0] === 'GET')).toHaveLength(2));
    fireEvent.click(within(await screen.findByRole('region', { name: 'Task types' })).getByRole('button', { name: 'Remove type Milestone' }));
    await waitFor(() => expect(call.mock.calls.some((c) => c[0] === 'DELETE' && c[1] === '/v1/flow/task-types/type-ms')).toBe(true));
  });

  it('still shows the tasks when the types cannot be read, and says so in the panel', async () => {
    const rest: Record<string, unknown> = answers();
    delete rest['GET /v1/flow/lists/list-2/task-types'];
    flowApi(rest);
    render(<ListView list={LIST} />);
    await screen.findByRole('table');
    expect(names()).toHaveLength(4);
    expect(screen.queryByRole('group', { name: 'Filter by type' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Types' }));
    expect(screen.getByRole('alert').textContent).toContain('Task types could not be read: HTTP 404');
  });
});
