// The flow chip's screens with a test host whose flow API answers from
// fixed records: what each screen draws and what it sends back.
import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { flowApi } from './flow_api_stub';
import { removeTestSdk } from './test_sdk';
import { ListView } from '../../../chips/flow/list_view';
import { Inbox } from '../../../chips/flow/ui';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const LIST = { id: 'list-2', name: 'Shots', space: 'space-1' };
const FIELDS = [
  { id: 'f-cost', name: 'Cost', type: 'money', scope: 'list', options: [] },
  { id: 'f-hours', name: 'Hours', type: 'number', scope: 'list', options: [] },
  { id: 'f-tier', name: 'Tier', type: 'dropdown', scope: 'space', options: ['High', 'Low'] },
  { id: 'f-rate', name: 'Rate', type: 'formula', scope: 'list', options: [], formula: 'ROUND({Cost} / {Hours}, 1)' },
];
const TASKS = [
  { id: 't1', title: 'Rig the dragon', status: 'todo', dueDate: '2027-03-01', fields: { 'f-cost': 900, 'f-hours': 12, 'f-tier': 'High' } },
  { id: 't2', title: 'Light the cave', status: 'review', fields: { 'f-cost': 150, 'f-hours': 0, 'f-tier': 'Low' } },
];

describe('a List with custom fields', () => {
  const answers = () => ({
    'GET /v1/flow/lists/list-2/fields': { fields: FIELDS },
    'GET /v1/flow/lists/list-2/tasks': { tasks: TASKS },
  });

  it('shows a column per field, formulas computed and failures named in their cell', async () => {
    flowApi(answers());
    render(<ListView list={LIST} />);
    const table = await screen.findByRole('table', { name: 'Tasks of Shots' });
    expect(within(table).getAllByRole('columnheader').map((h) => h.textContent))
      .toEqual(['Task', 'Status', 'Due date', 'Assignee', 'Cost', 'Hours', 'Tier', 'Rate']);
    const rows = within(table).getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell').map((c) => c.textContent));
    expect(rows).toEqual([
      ['Rig the dragon', 'To doIn progressIn reviewDone', '2027-03-01', '', 'TTD 900.00', '12', 'High', '75'],
      ['Light the cave', 'To doIn progressIn reviewDone', '', '', 'TTD 150.00', '0', 'Low', 'Error: Division by zero'],
    ]);
  });

  it('filters and sorts by a field, and keeps both over a reload', async () => {
    const call = flowApi({ ...answers(), 'PATCH /v1/flow/tasks/t2': { ok: true } });
    render(<ListView list={LIST} />);
    await screen.findByRole('table');
    const names = () => within(screen.getByRole('table')).getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('cell')[0]!.textContent);
    fireEvent.change(screen.getByLabelText('Sort by'), { target: { value: 'f-cost' } });
    expect(names()).toEqual(['Light the cave', 'Rig the dragon']);
    fireEvent.click(screen.getByRole('button', { name: 'Ascending' }));
    expect(names()).toEqual(['Rig the dragon', 'Light the cave']);
    fireEvent.change(screen.getByLabelText('Filter field'), { target: { value: 'f-tier' } });
    fireEvent.change(screen.getByLabelText('Filter value'), { target: { value: 'Low' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add filter' }));
    expect(names()).toEqual(['Light the cave']);
    expect(screen.getByRole('list', { name: 'Filters' }).textContent).toContain('Tier is Low');
    fireEvent.change(screen.getByLabelText('Status of Light the cave'), { target: { value: 'done' } });
    await waitFor(() => expect(call).toHaveBeenCalledWith('PATCH', '/v1/flow/tasks/t2', { status: 'done' }));
    await waitFor(() => expect(call.mock.calls.filter((c) => c[0] === 'GET' && c[1].endsWith('/tasks')).length).toBe(2));
    await screen.findByRole('table');
    expect(screen.getByRole('list', { name: 'Filters' }).textContent).toContain('Tier is Low');
    fireEvent.click(screen.getByRole('button', { name: 'Remove filter 1' }));
    expect(names()).toEqual(['Rig the dragon', 'Light the cave']);
  });

  it('sets a task’s fields in the task view, typed, and refuses a bad value before sending', async () => {
    const call = flowApi({ ...answers(), 'PATCH /v1/flow/tasks/t1': { ok: true } });
    render(<ListView list={LIST} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Rig the dragon' }));
    const view = screen.getByRole('region', { name: 'Task Rig the dragon' });
    expect(within(view).getByLabelText('Rate').textContent).toBe('75');
    fireEvent.change(within(view).getByLabelText('Hours'), { target: { value: 'a dozen' } });
    fireEvent.click(within(view).getByRole('button', { name: 'Save task' }));
    expect(within(view).getByText('Hours takes a number.')).toBeTruthy();
    expect(call.mock.calls.some((c) => c[0] === 'PATCH')).toBe(false);
    fireEvent.change(within(view).getByLabelText('Hours'), { target: { value: '10' } });
    fireEvent.change(within(view).getByLabelText('Tier'), { target: { value: 'Low' } });
    fireEvent.click(within(view).getByRole('button', { name: 'Save task' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('PATCH', '/v1/flow/tasks/t1', { fields: { 'f-hours': 10, 'f-tier': 'Low' } }));
  });

  it('adds a formula field only once its formula reads, for the List or the whole Space', async () => {
    const made: unknown[] = [];
    flowApi({ ...answers(), 'POST /v1/flow/spaces/space-1/fields': (b: unknown) => { made.push(b); return { id: 'f-new' }; } });
    render(<ListView list={LIST} />);
    await screen.findByRole('table');
    fireEvent.click(screen.getByRole('button', { name: 'Fields' }));
    const form = screen.getByRole('form', { name: 'New field' });
    fireEvent.change(within(form).getByLabelText('Field name'), { target: { value: 'Over budget' } });
    fireEvent.change(within(form).getByLabelText('Field type'), { target: { value: 'formula' } });
    fireEvent.change(within(form).getByLabelText('Field for'), { target: { value: 'space' } });
    fireEvent.change(within(form).getByLabelText('Formula'), { target: { value: '{Cost} > {Budget}' } });
    expect(within(form).getByRole('alert').textContent).toBe('Unknown field {Budget}');
    expect((within(form).getByRole('button', { name: 'Add field' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(within(form).getByLabelText('Formula'), { target: { value: '{Cost} > 500' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add field' }));
    await waitFor(() => expect(made).toEqual([{ name: 'Over budget', type: 'formula', formula: '{Cost} > 500' }]));
  });

  it('shows the error of a failed load with Try again', async () => {
    let fail = true;
    flowApi({
      ...answers(),
      'GET /v1/flow/lists/list-2/tasks': () => {
        if (fail) throw new Error('The team server did not answer.');
        return { tasks: TASKS };
      },
    });
    render(<ListView list={LIST} />);
    expect((await screen.findByRole('alert')).textContent).toContain('The team server did not answer.');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await screen.findByRole('table');
  });
});

describe('the inbox', () => {
  it('says why an update could not be snoozed and keeps it', async () => {
    flowApi({
      'GET /v1/flow/inbox': { items: [{ id: 'n1', title: 'Ana commented', body: 'on Rig the dragon' }] },
      'GET /v1/flow/access-requests': { incoming: [], mine: [] },
      'POST /v1/flow/inbox/n1/snooze': () => { throw new Error('HTTP 409: already snoozed'); },
    });
    render(<Inbox />);
    fireEvent.click(await screen.findByRole('button', { name: 'Snooze a day' }));
    expect((await screen.findByRole('alert')).textContent).toContain('already snoozed');
    expect(screen.getByText('Ana commented')).toBeTruthy();
  });
});
