// Reminders of the flow chip: what is due, their order, where a snooze
// takes them, the times typed, and the Reminders view, the inbox switch and
// the notices with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import {
  isDue, orderReminders, parseInputTime, readReminder, reminderProblem, snoozeUntil, whoText, type Reminder,
} from '../../../chips/flow/reminders';
import { InboxWithReminders, RemindersView, toTell, useReminderNotices } from '../../../chips/flow/reminders_view';
import { flowApi } from './flow_api_stub';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  vi.useRealTimers();
});

const at = (y: number, m: number, d: number, h = 0, mi = 0) => new Date(y, m - 1, d, h, mi).getTime();
const NOW = at(2027, 1, 6, 14, 30); // a Wednesday
const rem = (id: string, when: number, extra: Partial<Reminder> = {}): Reminder =>
  readReminder({ id, text: id, at: when, for: 'ana', createdBy: 'ana', done: false, ...extra });

describe('due reminders and their order', () => {
  it.each<[string, Partial<Reminder>, number, boolean]>([
    ['an hour gone', {}, NOW - 3_600_000, true],
    ['this very moment', {}, NOW, true],
    ['a minute to come', {}, NOW + 60_000, false],
    ['gone but done', { done: true }, NOW - 3_600_000, false],
  ])('%s', (_, extra, when, due) => {
    expect(isDue(rem('r', when, extra), NOW)).toBe(due);
  });

  it('puts the longest due first, then the soonest to come, then the done ones latest first', () => {
    const list = [
      rem('later', NOW + 7_200_000), rem('done-old', NOW - 9e6, { done: true }), rem('due-recent', NOW - 60_000),
      rem('soon', NOW + 60_000), rem('due-old', NOW - 86_400_000), rem('done-new', NOW - 1e6, { done: true }), rem('soon-too', NOW + 60_000),
    ];
    expect(orderReminders(list, NOW).map((r) => r.id)).toEqual(['due-old', 'due-recent', 'soon', 'soon-too', 'later', 'done-new', 'done-old']);
  });

  it('tells of each reminder due for the user once', () => {
    const list = [rem('mine', NOW - 1000), rem('for-ben', NOW - 1000, { for: 'ben' }), rem('told', NOW - 1000), rem('coming', NOW + 1000)];
    expect(toTell(list, 'ana', NOW, new Set(['told'])).map((r) => r.id)).toEqual(['mine']);
  });
});

describe('snoozing', () => {
  it.each<[string, 'hour' | 'tomorrow' | 'week', number, number, number]>([
    ['an hour from now', 'hour', NOW, NOW - 600_000, NOW + 3_600_000],
    ['an hour after a time still to come', 'hour', NOW, NOW + 600_000, NOW + 4_200_000],
    ['tomorrow at nine', 'tomorrow', NOW, NOW - 1, at(2027, 1, 7, 9)],
    ['tomorrow across a month', 'tomorrow', at(2027, 1, 31, 23, 50), 0, at(2027, 2, 1, 9)],
    ['next Monday from a Wednesday', 'week', NOW, 0, at(2027, 1, 11, 9)],
    ['next Monday from a Sunday is the next day', 'week', at(2027, 1, 10, 20), 0, at(2027, 1, 11, 9)],
    ['next Monday from a Monday is a week on', 'week', at(2027, 1, 11, 8), 0, at(2027, 1, 18, 9)],
  ])('%s', (_, choice, now, when, want) => {
    expect(snoozeUntil(choice, now, when)).toBe(want);
  });
});

describe('setting a reminder', () => {
  it.each<[string, string, string, string | null]>([
    ['text and a time to come', 'Call the client', '2027-01-06T15:00', null],
    ['a time this minute', 'Now', '2027-01-06T14:30', null],
    ['no text', '  ', '2027-01-06T15:00', 'A reminder needs its text.'],
    ['no time', 'Call', '', 'Pick the day and time to be reminded.'],
    ['a day that is none', 'Call', '2027-02-30T10:00', 'Pick the day and time to be reminded.'],
    ['a time gone', 'Call', '2027-01-06T14:00', 'Pick a time that is still to come.'],
    ['a long text', 'x'.repeat(501), '2027-01-06T15:00', 'A reminder’s text is at most 500 characters.'],
  ])('%s', (_, text, when, problem) => {
    expect(reminderProblem(text, when, NOW)).toBe(problem);
  });

  it('reads the typed time as local time', () => {
    expect(parseInputTime('2027-01-06T15:05')).toBe(at(2027, 1, 6, 15, 5));
  });

  it.each<[Partial<Reminder>, string]>([
    [{ for: 'ana', createdBy: 'ana' }, ''],
    [{ for: 'ana', createdBy: 'ben' }, 'from ben'],
    [{ for: 'ben', createdBy: 'ana' }, 'for ben'],
  ])('who: %j', (extra, text) => {
    expect(whoText(rem('r', NOW, extra), 'ana')).toBe(text);
  });
});

describe('the Reminders view', () => {
  it('lists them due first; sets one for a colleague; marks done, snoozes and deletes', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
    const sent: unknown[][] = [];
    const log = (m: string, p: string) => (b: unknown) => { sent.push([m, p, b]); return {}; };
    flowApi({
      'GET /v1/flow/reminders': {
        reminders: [
          { id: 'r1', text: 'Send the edit', at: NOW + 3_600_000, for: 'ana', createdBy: 'ana', done: false },
          { id: 'r2', text: 'Check the render', at: NOW - 600_000, for: 'ana', createdBy: 'ben', done: false, taskId: 't1', taskTitle: 'Rig the dragon' },
        ],
      },
      'POST /v1/flow/reminders': log('POST', 'reminders'),
      'PATCH /v1/flow/reminders/r2': log('PATCH', 'r2'),
      'POST /v1/flow/reminders/r2/snooze': log('POST', 'r2/snooze'),
      'DELETE /v1/flow/reminders/r1': log('DELETE', 'r1'),
    });
    render(<RemindersView />);
    const list = await screen.findByRole('list', { name: 'Reminders' });
    const rows = within(list).getAllByRole('listitem');
    expect(rows.map((r) => r.getAttribute('aria-label'))).toEqual(['Check the render', 'Send the edit']);
    expect(rows[0]!.textContent).toContain('Due');
    expect(rows[0]!.textContent).toContain('on Rig the dragon · from ben');

    const form = screen.getByRole('form', { name: 'New reminder' });
    fireEvent.change(within(form).getByLabelText('Reminder text'), { target: { value: 'Review the cut' } });
    fireEvent.change(within(form).getByLabelText('Remind at'), { target: { value: '2027-01-06T13:00' } });
    fireEvent.change(within(form).getByLabelText('Remind whom'), { target: { value: 'ben' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Set reminder' }));
    expect(within(form).getByRole('alert').textContent).toBe('Pick a time that is still to come.');
    fireEvent.change(within(form).getByLabelText('Remind at'), { target: { value: '2027-01-07T10:00' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Set reminder' }));
    expect((await within(form).findByRole('status')).textContent).toBe('Reminder set for ben.');

    fireEvent.click(within(await screen.findByRole('listitem', { name: 'Check the render' })).getByRole('button', { name: 'Done: Check the render' }));
    await waitFor(() => expect(sent.length).toBe(2));
    fireEvent.change(within(await screen.findByRole('listitem', { name: 'Check the render' })).getByLabelText('Snooze Check the render'), { target: { value: 'tomorrow' } });
    await waitFor(() => expect(sent.length).toBe(3));
    fireEvent.click(within(await screen.findByRole('listitem', { name: 'Send the edit' })).getByRole('button', { name: 'Delete reminder Send the edit' }));
    await waitFor(() => expect(sent.length).toBe(4));
    expect(sent).toEqual([
      ['POST', 'reminders', { text: 'Review the cut', at: at(2027, 1, 7, 10), taskId: null, for: 'ben' }],
      ['PATCH', 'r2', { done: true }],
      ['POST', 'r2/snooze', { until: at(2027, 1, 7, 9) }],
      ['DELETE', 'r1', undefined],
    ]);
  });

  it('switches the inbox between its updates and its reminders', async () => {
    flowApi({ 'GET /v1/flow/reminders': { reminders: [] } });
    render(<InboxWithReminders updates={<p>the updates</p>} />);
    expect(screen.getByText('the updates')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reminders' }));
    expect(await screen.findByText('No reminders.')).toBeTruthy();
    expect(screen.queryByText('the updates')).toBeNull();
  });
});

function Notices() {
  useReminderNotices(100);
  return null;
}

describe('notices of due reminders', () => {
  it('raises one notice per due reminder of the user, through the host, as each falls due', async () => {
    const now = Date.now();
    const send = vi.fn(async () => ({}));
    const reminders = [
      { id: 'r1', text: 'Send the edit', at: now - 1000, for: 'ana', createdBy: 'ana', done: false },
      { id: 'r2', text: 'Call ben', at: now + 300, for: 'ana', createdBy: 'ana', done: false, taskTitle: 'Rig the dragon' },
      { id: 'r3', text: 'For ben', at: now - 1000, for: 'ben', createdBy: 'ana', done: false },
    ];
    flowApi({ 'GET /v1/flow/reminders': () => ({ reminders }) }, { caps: { notify: { send } } });
    render(<Notices />);
    await waitFor(() => expect(send).toHaveBeenCalledTimes(1));
    expect(send).toHaveBeenCalledWith('flow', { title: 'Reminder: Send the edit', body: 'Spaces', actionSurface: 'section/inbox' });
    await waitFor(() => expect(send).toHaveBeenCalledTimes(2), { timeout: 2000 });
    expect(send).toHaveBeenLastCalledWith('flow', { title: 'Reminder: Call ben', body: 'Rig the dragon', actionSurface: 'section/inbox' });
    await act(async () => { await new Promise((r) => setTimeout(r, 350)); });
    expect(send).toHaveBeenCalledTimes(2);
  });

  it('asks nothing of a host that offers no notices', async () => {
    const call = flowApi({ 'GET /v1/flow/reminders': { reminders: [] } }, { caps: { notify: null } });
    render(<Notices />);
    await new Promise((r) => setTimeout(r, 20));
    expect(call).not.toHaveBeenCalled();
  });
});
