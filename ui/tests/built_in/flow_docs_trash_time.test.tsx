// Docs, the trash, favourites, recents and timesheets of the flow chip: the
// rules of durations, weeks and recents, and each screen with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { orderRecents, RECENTS_KEPT, type Mark } from '../../../chips/flow/marks';
import { dayStart, parseDuration, weekDays, weekStart, weekTotals, type TimeEntry } from '../../../chips/flow/timesheets';
import { TrashSection, trashedLine, readTrashed } from '../../../chips/flow/trash_view';
import { FavouritesSection, RecentsSection } from '../../../chips/flow/marks_view';
import { Star } from '../../../chips/flow/star';
import { TimesheetsSection } from '../../../chips/flow/timesheets_view';
import { Docs } from '../../../chips/flow/docs_view';
import { flowApi } from './flow_api_stub';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  vi.useRealTimers();
});

const at = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime();

describe('durations as typed', () => {
  it.each<[string, number | null]>([
    ['90', 90], ['1h', 60], ['1h 30m', 90], ['1h30m', 90], ['45m', 45], ['45 min', 45], ['1:30', 90], ['0:05', 5],
    ['1.5h', 90], [' 2H ', 120], ['24h', 1440], ['24:01', null], ['25h', null], ['0', null], ['0m', null], ['', null],
    ['1:75', null], ['-30', null], ['abc', null], ['1h 30', null], ['0.01h', 1],
  ])('%j is %j minutes', (text, minutes) => {
    expect(parseDuration(text)).toBe(minutes);
  });

  it.each<[string, number | null]>([
    ['2027-01-06', at(2027, 1, 6)], ['2027-02-29', null], ['2028-02-29', at(2028, 2, 29)], ['6/1/2027', null], ['', null],
  ])('the day %j starts at its local midnight', (day, ms) => {
    expect(dayStart(day)).toBe(ms);
  });
});

describe('the week of a timesheet', () => {
  const monday = at(2027, 1, 4);
  const days = weekDays(monday);
  const entry = (id: string, task: string, start: number, minutes: number, running = false): TimeEntry =>
    ({ id, taskId: task, taskTitle: task.toUpperCase(), start, minutes, note: '', running });

  it('runs Monday to Sunday from any day of it, each day from midnight to midnight', () => {
    for (const d of [at(2027, 1, 4, 0, 0), at(2027, 1, 6, 14), at(2027, 1, 10, 23, 59)]) expect(weekStart(d)).toBe(monday);
    expect(days.map((d) => d.day)).toEqual(['2027-01-04', '2027-01-05', '2027-01-06', '2027-01-07', '2027-01-08', '2027-01-09', '2027-01-10']);
    days.slice(1).forEach((d, i) => expect(d.from).toBe(days[i]!.to));
  });

  it.each<[string, TimeEntry[], number, Record<string, Record<string, number>>, number]>([
    ['one entry in one day', [entry('1', 'a', at(2027, 1, 5, 9), 90)], 0, { a: { '2027-01-05': 90 } }, 90],
    ['two tasks over two days', [entry('1', 'a', at(2027, 1, 5, 9), 30), entry('2', 'b', at(2027, 1, 6, 9), 60), entry('3', 'a', at(2027, 1, 6, 13), 15)], 0,
      { a: { '2027-01-05': 30, '2027-01-06': 15 }, b: { '2027-01-06': 60 } }, 105],
    ['across midnight counts in both days', [entry('1', 'a', at(2027, 1, 5, 23, 30), 90)], 0, { a: { '2027-01-05': 30, '2027-01-06': 60 } }, 90],
    ['a week\'s edges clip what runs over them', [entry('1', 'a', at(2027, 1, 3, 23), 120), entry('2', 'a', at(2027, 1, 10, 23), 120)], 0,
      { a: { '2027-01-04': 60, '2027-01-10': 60 } }, 120],
    ['outside the week is not counted', [entry('1', 'a', at(2027, 1, 11, 9), 60)], 0, {}, 0],
    ['a running timer counts up to now', [entry('1', 'a', at(2027, 1, 6, 23, 50), 0, true)], at(2027, 1, 7, 0, 20),
      { a: { '2027-01-06': 10, '2027-01-07': 20 } }, 30],
  ])('%s', (_, entries, now, want, total) => {
    const week = weekTotals(entries, days, now);
    expect(Object.fromEntries(week.rows.map((r) => [r.taskId, r.minutes]))).toEqual(want);
    expect(week.total).toBe(total);
    expect(Object.values(week.byDay).reduce((a, b) => a + b, 0)).toBe(total);
  });
});

describe('recents', () => {
  const mark = (id: string, when: number, kind: Mark['kind'] = 'task'): Mark => ({ kind, id, title: id, where: '', at: when, listId: '', spaceId: '' });
  it.each<[string, Mark[], string[]]>([
    ['latest opened first', [mark('a', 1), mark('b', 3), mark('c', 2)], ['task/b', 'task/c', 'task/a']],
    ['each item once, at its latest opening', [mark('a', 1), mark('b', 2), mark('a', 5)], ['task/a', 'task/b']],
    ['the same id of another kind is another item', [mark('x', 1, 'doc'), mark('x', 2, 'list')], ['list/x', 'doc/x']],
  ])('%s', (_, marks, want) => {
    expect(orderRecents(marks).map((m) => `${m.kind}/${m.id}`)).toEqual(want);
  });
  it('keeps the latest twenty', () => {
    const marks = Array.from({ length: 25 }, (_, i) => mark(`t${i}`, i));
    const kept = orderRecents(marks);
    expect(kept).toHaveLength(RECENTS_KEPT);
    expect(kept[0]!.id).toBe('t24');
    expect(kept[19]!.id).toBe('t5');
  });
});

describe('the trash', () => {
  it('says what each item was, where from, when and by whom', () => {
    expect(trashedLine(readTrashed({ id: 't', kind: 'task', where: 'Launch', deletedAt: at(2027, 1, 6, 14, 5), deletedBy: 'ana' })))
      .toBe('Task from Launch · deleted 2027-01-06 14:05 by ana');
    expect(trashedLine(readTrashed({ id: 't', kind: 'doc', where: 'Docs', deletedAt: at(2027, 1, 6, 9, 0), deletedBy: 'ben' })))
      .toBe('Doc · deleted 2027-01-06 09:00 by ben');
  });

  it('restores an item, and deletes one forever only once confirmed', async () => {
    let items = [
      { id: 'tr2', kind: 'doc', itemId: 'd1', title: 'Brief', where: 'Docs', deletedAt: at(2027, 1, 6, 10), deletedBy: 'ana' },
      { id: 'tr1', kind: 'task', itemId: 't1', title: 'Cut trailer', where: 'Launch', deletedAt: at(2027, 1, 6, 9), deletedBy: 'ben' },
    ];
    const call = flowApi({
      'GET /v1/flow/trash': () => ({ items }),
      'POST /v1/flow/trash/tr1/restore': () => { items = items.filter((i) => i.id !== 'tr1'); return { kind: 'task', id: 't1' }; },
      'DELETE /v1/flow/trash/tr2': () => { items = items.filter((i) => i.id !== 'tr2'); return null; },
    });
    render(<TrashSection />);
    const list = await screen.findByRole('list', { name: 'Trash' });
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      expect.stringContaining('Doc · deleted 2027-01-06 10:00 by ana'), expect.stringContaining('Task from Launch · deleted 2027-01-06 09:00 by ben'),
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Restore Cut trailer' }));
    expect((await screen.findByRole('status')).textContent).toBe('Cut trailer is back in Launch.');
    await waitFor(() => expect(screen.queryByText('Cut trailer')).toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Delete Brief forever' }));
    const ask = screen.getByRole('group', { name: 'Delete Brief forever?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Keep it' }));
    expect(call.mock.calls.some(([m]) => m === 'DELETE')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Delete Brief forever' }));
    fireEvent.click(screen.getByRole('button', { name: 'Yes, delete forever' }));
    expect(await screen.findByText('The trash is empty.')).toBeTruthy();
    expect(call).toHaveBeenCalledWith('DELETE', '/v1/flow/trash/tr2', undefined);
  });

  it('tells why a restore was refused', async () => {
    flowApi({
      'GET /v1/flow/trash': { items: [{ id: 'tr1', kind: 'task', title: 'Orphan', where: 'Gone', deletedAt: 1, deletedBy: 'ana' }] },
      'POST /v1/flow/trash/tr1/restore': () => { throw new Error('the list this task was in is gone'); },
    });
    render(<TrashSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Restore Orphan' }));
    expect((await screen.findByRole('alert')).textContent).toContain('the list this task was in is gone');
  });
});

describe('favourites and recents', () => {
  it('a star adds the item to favourites and takes it off again', async () => {
    let favs: unknown[] = [];
    const call = flowApi({
      'GET /v1/flow/favourites': () => ({ favourites: favs }),
      'POST /v1/flow/favourites': (b: unknown) => { favs = [b]; return b; },
      'DELETE /v1/flow/favourites/list/l1': () => { favs = []; return null; },
    });
    render(<Star kind="list" id="l1" name="Launch" />);
    // The star is drawn at once and can be pressed once the favourites are read.
    const off = await screen.findByRole('button', { name: 'Add Launch to favourites' });
    await waitFor(() => expect((off as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(off);
    const on = await screen.findByRole('button', { name: 'Remove Launch from favourites' });
    expect(on.getAttribute('aria-pressed')).toBe('true');
    expect(call).toHaveBeenCalledWith('POST', '/v1/flow/favourites', { kind: 'list', id: 'l1' });
    fireEvent.click(on);
    await screen.findByRole('button', { name: 'Add Launch to favourites' });
    expect(call).toHaveBeenCalledWith('DELETE', '/v1/flow/favourites/list/l1', undefined);
  });

  it('lists favourites and opens a doc among them, which records it as recent', async () => {
    const call = flowApi({
      'GET /v1/flow/favourites': { favourites: [{ kind: 'doc', id: 'd1', title: 'Brief', where: 'Docs' }, { kind: 'list', id: 'l1', title: 'Launch', where: 'Film' }] },
      'GET /v1/flow/docs/d1': { id: 'd1', title: 'Brief', content: [], revision: 2 },
      'POST /v1/flow/recents': null,
    });
    render(<FavouritesSection />);
    const list = await screen.findByRole('list', { name: 'Favourites' });
    expect(within(list).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['BriefDoc · Docs', 'LaunchList · Film']);
    fireEvent.click(within(list).getByRole('button', { name: 'Brief' }));
    expect(await screen.findByRole('region', { name: 'Brief' })).toBeTruthy();
    await waitFor(() => expect(call).toHaveBeenCalledWith('POST', '/v1/flow/recents', { kind: 'doc', id: 'd1' }));
  });

  it('lists recents latest first, each once, and opens a task in its List', async () => {
    flowApi({
      'GET /v1/flow/recents': { recents: [
        { kind: 'task', id: 't1', title: 'Cut trailer', where: 'Launch', listId: 'l1', at: at(2027, 1, 6, 10) },
        { kind: 'doc', id: 'd1', title: 'Brief', where: 'Docs', at: at(2027, 1, 6, 11) },
        { kind: 'task', id: 't1', title: 'Cut trailer', where: 'Launch', listId: 'l1', at: at(2027, 1, 6, 9) },
      ] },
      'GET /v1/flow/lists/l1/tasks': { tasks: [{ id: 't1', title: 'Cut trailer', status: 'todo', listId: 'l1' }] },
      'GET /v1/flow/lists/l1/fields': { fields: [] },
      'GET /v1/flow/lists/l1/task-types': { taskTypes: [] },
    });
    render(<RecentsSection />);
    const list = await screen.findByRole('list', { name: 'Recents' });
    expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual(['Brief', 'Cut trailer']);
    fireEvent.click(within(list).getByRole('button', { name: 'Cut trailer' }));
    expect(await screen.findByRole('region', { name: 'Task Cut trailer' })).toBeTruthy();
  });
});

describe('docs', () => {
  it('makes a doc under the title typed, opens it, and moves it to the trash', async () => {
    let docs: { id: string; title: string; revision: number }[] = [];
    const call = flowApi({
      'GET /v1/flow/docs': () => ({ docs }),
      'POST /v1/flow/docs': (b: unknown) => { const d = { id: 'd1', title: (b as { title: string }).title, revision: 1 }; docs = [d]; return d; },
      'GET /v1/flow/docs/d1': () => ({ ...docs[0], content: [] }),
      'DELETE /v1/flow/docs/d1': () => { docs = []; return null; },
      'POST /v1/flow/recents': null,
      'GET /v1/flow/favourites': { favourites: [] },
    });
    render(<Docs />);
    fireEvent.change(await screen.findByLabelText('New doc title'), { target: { value: 'Shot list' } });
    fireEvent.click(screen.getByRole('button', { name: 'New doc' }));
    const doc = await screen.findByRole('region', { name: 'Shot list' });
    expect(call).toHaveBeenCalledWith('POST', '/v1/flow/docs', { title: 'Shot list', content: [] });
    expect(within(doc).getByRole('button', { name: 'Save doc' })).toHaveProperty('disabled', true);
    fireEvent.click(within(doc).getByRole('button', { name: 'Move to trash' }));
    expect(await screen.findByText('No docs yet.')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Shot list' })).toBeNull();
  });
});

describe('timesheets', () => {
  it('shows the week by task and day with the server\'s totals, edits and deletes an entry', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, now: at(2027, 1, 6, 15) });
    let entries = [
      { id: 'e1', taskId: 't1', taskTitle: 'Cut trailer', start: at(2027, 1, 5, 23, 30), minutes: 90, note: 'late', running: false },
      { id: 'e2', taskId: 't2', taskTitle: 'Grade', start: at(2027, 1, 6), minutes: 45, note: '', running: false },
    ];
    const totals = vi.fn((b: unknown) => {
      expect((b as { days: unknown[] }).days).toHaveLength(7);
      return { byDay: { '2027-01-05': 30, '2027-01-06': 105 }, total: 135 };
    });
    const patches: unknown[] = [];
    flowApi({
      [`GET /v1/flow/time-entries?from=${at(2027, 1, 4)}&to=${at(2027, 1, 11)}`]: () => ({ entries }),
      'POST /v1/flow/time-entries/totals': totals,
      'GET /v1/flow/tasks': { tasks: [] },
      'PATCH /v1/flow/time-entries/e2': (b: unknown) => { patches.push(b); return b; },
      'DELETE /v1/flow/time-entries/e1': () => { entries = entries.filter((e) => e.id !== 'e1'); return null; },
    });
    render(<TimesheetsSection />);
    const table = await screen.findByRole('table', { name: 'Timesheet' });
    const rows = within(table).getAllByRole('row').map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Task', 'Mon 04', 'Tue 05', 'Wed 06', 'Thu 07', 'Fri 08', 'Sat 09', 'Sun 10', 'Total'],
      ['Cut trailer', '', '30m', '1h', '', '', '', '', '1h 30m'],
      ['Grade', '', '', '45m', '', '', '', '', '45m'],
      ['Total', '', '30m', '1h 45m', '', '', '', '', '2h 15m'],
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Edit Grade on 2027-01-06' }));
    const form = screen.getByRole('form', { name: 'Edit Grade on 2027-01-06' });
    fireEvent.change(within(form).getByLabelText('Duration'), { target: { value: 'soon' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save entry' }));
    expect(within(form).getByRole('alert').textContent).toContain('Type how long');
    fireEvent.change(within(form).getByLabelText('Duration'), { target: { value: '1:15' } });
    fireEvent.change(within(form).getByLabelText('Day'), { target: { value: '2027-01-07' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Save entry' }));
    await waitFor(() => expect(patches).toEqual([{ start: at(2027, 1, 7), minutes: 75, note: '' }]));
    fireEvent.click(await screen.findByRole('button', { name: 'Delete Cut trailer on 2027-01-05' }));
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Delete Cut trailer on 2027-01-05' })).toBeNull());
  });
});
