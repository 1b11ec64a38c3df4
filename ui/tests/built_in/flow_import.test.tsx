// Importing another work manager's CSV export into a List: the mapping
// guessed from its headers, its statuses and dates read, each row checked,
// and the import sent and undone from the List.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { parseTable } from '../../../chips/_shared/csv';
import type { Field } from '../../../chips/flow/fields';
import { ListView } from '../../../chips/flow/list_view';
import { guessImportMapping, importTargets, previewRows, readDate, readStatus } from '../../../chips/flow/task_import';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const field = (id: string, name: string, type: Field['type'], options: string[] = []): Field =>
  ({ id, name, type, options, formula: type === 'formula' ? '1' : '', scope: 'list' });
const FIELDS = [field('f-pts', 'Story points', 'number'), field('f-tags', 'Tags', 'labels', ['rig', 'fx']), field('f-bill', 'Billable', 'checkbox'),
  field('f-start', 'Start', 'date'), field('f-rate', 'Rate', 'formula')];
const TARGETS = importTargets(FIELDS);

const EXPORT = [
  'Task ID,Task Name,Status,Due Date,Assignees,Story Points,Tags,Billable,Start',
  'T-1,Rig the dragon,in progress,02/10/2027,"ana, ben",5,"rig, fx",yes,2027-01-04T09:00:00Z',
  'T-2,"Light the ""cave""",Complete,1802217600000,,3,,no,',
  'T-3,,Open,,cy,,,,',
  'T-4,Comp the flight,Blocked,13/40/2027,,many,lighting,,',
].join('\n');

describe('reading an export', () => {
  it('guesses the columns from the headers, formulas never a target', () => {
    const mapping = guessImportMapping(parseTable(EXPORT)[0]!, TARGETS);
    expect(mapping).toEqual({ title: 1, status: 2, dueDate: 3, assignee: 4, 'f-pts': 5, 'f-tags': 6, 'f-bill': 7, 'f-start': 8 });
    expect(TARGETS.map((t) => t.key)).not.toContain('f-rate');
  });

  it.each([
    ['to do', 'todo'], ['Not Started', 'todo'], ['', 'todo'], ['IN_PROGRESS', 'in_progress'], ['Doing', 'in_progress'],
    ['QA', 'review'], ['complete', 'done'], ['Closed', 'done'], ['Blocked', null],
  ])('status %j reads %j', (text, want) => expect(readStatus(text)).toBe(want));

  it.each<[string, 'mdy' | 'dmy', string | null]>([
    ['2027-02-10', 'mdy', '2027-02-10'], ['2027-02-10T23:30:00-05:00', 'dmy', '2027-02-10'], ['1802217600000', 'mdy', '2027-02-10'],
    ['02/10/2027', 'mdy', '2027-02-10'], ['02/10/2027', 'dmy', '2027-10-02'], ['10.02.27', 'dmy', '2027-02-10'],
    ['02/30/2027', 'mdy', null], ['2027-02-30', 'mdy', null], ['next week', 'mdy', null], ['', 'mdy', ''],
  ])('date %j (%s) reads %j', (text, order, want) => expect(readDate(text, order)).toBe(want));

  it('previews each row as its task, with the problems that keep it out', () => {
    const table = parseTable(EXPORT);
    const rows = previewRows(table, guessImportMapping(table[0]!, TARGETS), TARGETS, 'mdy');
    expect(rows).toEqual([
      { line: 2, problems: [], task: { title: 'Rig the dragon', status: 'in_progress', dueDate: '2027-02-10', assignee: 'ana', fields: { 'f-pts': 5, 'f-tags': ['rig', 'fx'], 'f-bill': true, 'f-start': '2027-01-04' } } },
      { line: 3, problems: [], task: { title: 'Light the "cave"', status: 'done', dueDate: '2027-02-10', fields: { 'f-pts': 3, 'f-bill': false } } },
      { line: 4, problems: ['no task name'], task: { status: 'todo', assignee: 'cy' } },
      { line: 5, problems: ['unknown status "Blocked"', 'unreadable due date "13/40/2027"', 'Story points takes a number', 'Tags has no label "lighting"'], task: { title: 'Comp the flight' } },
    ]);
  });

  it('without a column for the task name no row can be imported', () => {
    const table = parseTable(EXPORT);
    const rows = previewRows(table, { ...guessImportMapping(table[0]!, TARGETS), title: null }, TARGETS, 'mdy');
    expect(rows.every((r) => r.problems.includes('no task name'))).toBe(true);
  });
});

describe('importing into a List', () => {
  it('imports the good rows in one request and undoes them', async () => {
    const sent: unknown[] = [];
    const call = vi.fn(async (method: string, path: string, body?: unknown) => {
      if (method === 'GET' && path === '/v1/flow/lists/l1/fields') return { fields: FIELDS };
      if (method === 'GET' && path === '/v1/flow/lists/l1/tasks') return { tasks: [] };
      if (method === 'POST' && path === '/v1/flow/lists/l1/imports') {
        sent.push(body);
        return { id: 'import-7', count: 2 };
      }
      if (method === 'DELETE' && path === '/v1/flow/imports/import-7') return null;
      throw new Error(`HTTP 404 for ${method} ${path}`);
    });
    installDataSdk({ caps: { flow: { call } } });
    render(<ListView list={{ id: 'l1', name: 'Shots', space: 's' }} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Import' }));
    fireEvent.change(screen.getByLabelText('CSV text'), { target: { value: EXPORT } });
    const panel = screen.getByRole('region', { name: 'Import tasks' });
    expect(within(panel).getByText('2 of 4 rows ready to import; rows with problems are left out.')).toBeTruthy();
    const preview = within(panel).getByRole('table', { name: 'Import preview' });
    expect(within(preview).getAllByRole('row')[1]!.textContent).toBe('2Rig the dragonIn progress2027-02-10ana5rig, fxYes2027-01-04');
    fireEvent.change(within(panel).getByLabelText('Dates are written'), { target: { value: 'dmy' } });
    expect(within(preview).getAllByRole('row')[1]!.textContent).toContain('2027-10-02');
    fireEvent.click(within(panel).getByRole('button', { name: 'Import 2 tasks' }));
    await waitFor(() => expect(sent).toHaveLength(1));
    expect((sent[0] as { tasks: { title: string }[] }).tasks.map((t) => t.title)).toEqual(['Rig the dragon', 'Light the "cave"']);
    fireEvent.click(await screen.findByRole('button', { name: 'Undo import' }));
    await waitFor(() => expect(call).toHaveBeenCalledWith('DELETE', '/v1/flow/imports/import-7', undefined));
    expect((await screen.findByText('Import undone: 2 tasks taken back.'))).toBeTruthy();
  });
});
