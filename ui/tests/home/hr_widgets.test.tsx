import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { HomeDashboard, type HomeUser } from '../../src/home/HomeDashboard';
import { defaultRegion, easter, holidaysOf, regionsFrom, upcomingHolidays } from '../../src/home/holidays';
import { applyRound, EMPTY_HR } from '../../src/home/hr_load';
import {
  announcementOrder, leaveDatesError, leaveRequestId, readEmployees, readRequests, statusOf, timeToday, waitingFor, whosIn, withLateNote,
  type Employee, type Person, type Request,
} from '../../src/home/hr_records';
import { installedChips } from '../../src/chips/installed_chips';
import { teamServerData, type ChipDataClient, type LayoutDoc } from '../../src/home/layout_store';
import { cloudSession } from '../../src/session/cloud_session';
import { refreshTeamSession } from '../../src/session/team_server';
import { installBridge, removeBridge, settle } from '../fake_bridge';

const doc = (id: string, body: unknown, updatedAt = 1, owner = 'hr'): LayoutDoc => ({ id, owner, updatedAt, body });
const leave = (username: string, from: string, to: string, status = 'approved'): Request =>
  readRequests([doc(`${username}-${from}`, { username, from, to, status })], 'leave')[0]!;
const wfh = (username: string, date: string, status = 'approved'): Request =>
  readRequests([doc(`${username}-wfh-${date}`, { username, date, status })], 'wfh')[0]!;

describe('HR records', () => {
  const today = '2026-12-28';
  const noon = new Date('2026-12-28T12:00:00').getTime();
  it.each([
    ['on approved leave', { status: 'in', statusDay: today }, [leave('ana', '2026-12-27', '2026-12-29')], 'away'],
    ['on a pending leave', {}, [leave('ana', today, today, 'pending')], 'in'],
    ['on an approved WFH day', {}, [wfh('ana', today)], 'wfh'],
    ['with a status set today', { status: 'remote', statusDay: today }, [], 'remote'],
    ['with yesterday’s status', { status: 'remote', statusDay: '2026-12-27' }, [], 'in'],
    ['running late until soon', { status: 'late', statusDay: today, lateUntil: noon + 60_000 }, [], 'late'],
    ['five minutes after the late time', { status: 'late', statusDay: today, lateUntil: noon - 5 * 60_000 }, [], 'in'],
  ])('someone %s is %s', (_, extra, requests, want) => {
    expect(statusOf({ username: 'ana', name: 'Ana', team: null, ...(extra as Partial<Employee>) }, requests, today, noon)).toBe(want);
  });

  it('groups people by status, filtered by team', () => {
    const people: Person[] = [{ username: 'ana', name: 'Ana', team: 'Art' }, { username: 'ben', name: 'Ben', team: 'Code' },
      { username: 'cy', name: 'Cy', team: 'Art' }];
    const g = whosIn(people, [leave('cy', today, today)], today, noon, 'Art');
    expect(g.in.map((p) => p.name)).toEqual(['Ana']);
    expect(g.away.map((p) => p.name)).toEqual(['Cy']);
    expect(Object.values(g).flat()).toHaveLength(2);
  });

  it.each([
    ['an HR manager decides everyone’s but their own', { user: 'hr', hr: true, teams: [] }, ['ben', 'ana']],
    ['a team lead decides their team’s', { user: 'lea', hr: false, teams: ['Art'] }, ['ana', 'hr']],
    ['anyone else decides nothing', { user: 'zed', hr: false, teams: [] }, []],
  ])('%s', (_, approver, want) => {
    const people: Person[] = [{ username: 'ana', name: 'Ana', team: 'Art' }, { username: 'ben', name: 'Ben', team: 'Code' },
      { username: 'hr', name: 'Hana', team: 'Art' }];
    const requests = [leave('ana', '2027-01-05', '2027-01-06', 'pending'), wfh('ben', '2027-01-04', 'pending'),
      leave('hr', '2027-01-07', '2027-01-07', 'pending'), leave('ana', '2027-02-01', '2027-02-01', 'approved')];
    expect(waitingFor(requests, people, approver).map((r) => r.username)).toEqual(want);
  });

  it('leaves out requests without a user or with dates out of order', () => {
    expect(readRequests([doc('a', { username: 'ana', from: '2027-01-05', to: '2027-01-01' }), doc('b', { from: '2027-01-01' }),
      doc('c', { username: 'ana', from: '2027-1-1' })], 'leave')).toEqual([]);
  });

  it('puts announcements waiting for the user’s acknowledgement first, then the newest', () => {
    const list = [
      { id: 'old', title: 'Old', body: '', author: null, postedAt: 1, needsAck: true },
      { id: 'new', title: 'New', body: '', author: null, postedAt: 3, needsAck: false },
      { id: 'acked', title: 'Acked', body: '', author: null, postedAt: 2, needsAck: true },
    ];
    expect(announcementOrder(list, new Set(['acked|ana']), 'ana').map((a) => [a.id, a.pending]))
      .toEqual([['old', true], ['new', false], ['acked', false]]);
  });

  it('takes acknowledgements only from an answer not older than the last one applied', () => {
    const fresh = applyRound(EMPTY_HR, { announcementAcks: [doc('a1.ana', { announcementId: 'a1', username: 'ana' }, 9)] }, null, {});
    expect(fresh.acks.has('a1|ana')).toBe(true);
    const stale = applyRound(fresh, { announcementAcks: [doc('x', { announcementId: 'a0', username: 'ana' }, 4)] }, null, {});
    expect([...stale.acks]).toEqual(['a1|ana']);
    const newer = applyRound(stale, { announcementAcks: [] }, null, {});
    expect(newer.acks.size).toBe(1);
  });

  it('keeps a failing source’s previous records and reports its error', () => {
    const first = applyRound(EMPTY_HR, { employees: [doc('e1', { username: 'ana', name: 'Ana' })] }, [{ username: 'ana', name: 'Ana', team: null }], {});
    const next = applyRound(first, {}, null, { employees: 'HTTP 500', directory: 'offline' });
    expect(next.employees.map((e) => e.username)).toEqual(['ana']);
    expect(next.directory).toHaveLength(1);
    expect(next.errors).toEqual({ employees: 'HTTP 500', directory: 'offline' });
  });
});

describe('public holidays', () => {
  it.each([[2024, [3, 31]], [2025, [4, 20]], [2026, [4, 5]], [2027, [3, 28]], [2038, [4, 25]]])('Easter %i', (year, want) => {
    expect(easter(year)).toEqual(want);
  });

  it.each([
    ['tt', 2026, 'Corpus Christi', '2026-06-04'],
    ['tt', 2026, 'Good Friday', '2026-04-03'],
    ['gb', 2026, 'Spring bank holiday', '2026-05-25'],
    ['gb', 2026, 'Summer bank holiday', '2026-08-31'],
    ['us', 2026, 'Thanksgiving Day', '2026-11-26'],
    ['us', 2027, 'Martin Luther King Jr. Day', '2027-01-18'],
    ['de', 2026, 'Christi Himmelfahrt', '2026-05-14'],
    ['de', 2026, 'Pfingstmontag', '2026-05-25'],
    ['de', 2026, 'Tag der Deutschen Einheit', '2026-10-03'],
  ])('%s %i: %s falls on %s', (region, year, name, day) => {
    expect(holidaysOf(region, year).find((h) => h.name === name)?.day).toBe(day);
  });

  it('uses "tt" without a known region and lists the next ones across the new year', () => {
    expect(regionsFrom(undefined)).toEqual(['tt']);
    expect(regionsFrom(['xx', 'gb', 'gb'])).toEqual(['gb']);
    expect(upcomingHolidays(['tt'], '2026-12-26', 3).map((h) => h.day)).toEqual(['2026-12-26', '2027-01-01', '2027-03-26']);
  });

  it.each([
    ['DE', 'en-US', 'de'],
    [' gb ', 'de-DE', 'gb'],
    [null, 'de-DE', 'de'],
    ['FR', 'en-US', 'us'],
    [null, 'zh-Hant-TW', 'tt'],
    [null, '', 'tt'],
  ])('starts in the company country %j, else the locale %j: %s', (country, locale, region) => {
    expect(defaultRegion(country, locale)).toBe(region);
    expect(regionsFrom(undefined, defaultRegion(country, locale))).toEqual([region]);
  });
});

function hrData(seed: Record<string, LayoutDoc[]>) {
  const store: Record<string, LayoutDoc[]> = { homeLayout: [], homeDefault: [], ...seed };
  let clock = 100;
  const client: ChipDataClient = {
    list: async (_chip, c) => {
      if (c === 'balances' && store.failBalances) throw new Error('HTTP 503');
      return structuredClone(store[c] ?? []);
    },
    put: async (_chip, c, id, body) => {
      const list = (store[c] ??= []);
      const at = list.findIndex((d) => d.id === id);
      const d = { id, owner: 'ana', updatedAt: ++clock, body };
      if (at >= 0) list[at] = d;
      else list.push(d);
    },
  };
  return { client, store };
}

const widget = (id: string) => within(document.querySelector<HTMLElement>(`[data-widget="${id}"]`)!);

const ana: HomeUser = { id: 'ana', name: 'ana', admin: false, audience: { joiner: false, cloudAdmin: false, finance: false, hrOrLead: true },
  decides: { hr: false, teams: ['Art'] } };

describe('the HR widgets on Home', () => {
  afterEach(() => {
    cleanup();
    localStorage.clear();
  });

  it('draw the HR chip’s records, acknowledge an announcement and keep the team filter', async () => {
    const year = new Date().getFullYear();
    const { client, store } = hrData({
      employees: [doc('e-ana', { username: 'ana', name: 'Ana Reyes', team: 'Art' }), doc('e-ben', { username: 'ben', name: 'Ben Ode', team: 'Code' }),
        doc('e-cy', { username: 'cy', name: 'Cy Lam', team: 'Art' })],
      leaveRequests: [doc('l1', { username: 'cy', from: '2099-01-02', to: '2099-01-03', type: 'Annual', status: 'pending' }),
        doc('l2', { username: 'ana', from: '2099-02-01', to: '2099-02-02', type: 'Annual', status: 'approved' })],
      balances: [doc('b1', { username: 'ana', type: 'Annual', total: 25, used: 7, year })],
      announcements: [doc('a1', { title: 'Studio move', body: 'We move on Friday.', needsAck: true, postedAt: 5 }),
        doc('a2', { title: 'Pizza', body: 'Friday.', postedAt: 9 })],
    });
    render(<HomeDashboard user={ana} client={client} directory={async () => []} />);
    await act(settle);
    const items = () => Array.from(document.querySelectorAll('#home-announcements [data-announcement]')).map((e) => e.getAttribute('data-announcement'));
    expect(items()).toEqual(['a1', 'a2']);
    await act(async () => widget('announcements').getByRole('button', { name: 'Acknowledge' }).click());
    await act(settle);
    expect(store.announcementAcks).toEqual([expect.objectContaining({ id: 'a1.ana', body: expect.objectContaining({ announcementId: 'a1', username: 'ana' }) })]);
    expect(widget('announcements').getByText('Acknowledged ✓')).toBeTruthy();
    expect(items()).toEqual(['a2', 'a1']);

    expect(widget('timeoff').getByText('18')).toBeTruthy();
    expect(widget('timeoff').getByText(/Annual · /)).toBeTruthy();
    expect(widget('approvals').getByText('Cy Lam')).toBeTruthy();

    const filter = widget('whosin').getByRole('combobox') as HTMLSelectElement;
    fireEvent.change(filter, { target: { value: 'Code' } });
    expect(localStorage.getItem('novra.home.teamFilter')).toBe('Code');
    expect(widget('whosin').getByText('Ben Ode')).toBeTruthy();
    expect(widget('whosin').queryByText(/Ana Reyes/)).toBeNull();
  });

  it('a failing collection shows its error where it is needed while the others work', async () => {
    const { client } = hrData({ failBalances: [], announcements: [doc('a1', { title: 'Hello' })] });
    render(<HomeDashboard user={ana} client={client} directory={async () => []} />);
    await act(settle);
    expect(widget('timeoff').getByText('HTTP 503')).toBeTruthy();
    expect(widget('announcements').queryByText('HTTP 503')).toBeNull();
    expect(widget('announcements').getByText('Hello')).toBeTruthy();
  });

  it('changing the holiday region writes the layout at once', async () => {
    const { client, store } = hrData({});
    render(<HomeDashboard user={ana} client={client} directory={async () => []} />);
    await act(settle);
    fireEvent.change(widget('holidays').getByRole('combobox'), { target: { value: 'gb' } });
    await act(settle);
    const saved = store.homeLayout!.at(-1)!.body as { layout: { items: { id: string; opts?: unknown }[] } };
    expect(saved.layout.items.find((i) => i.id === 'holidays')?.opts).toEqual({ regions: ['gb'] });
    expect(JSON.parse(localStorage.getItem('novra.home.layout.ana')!).items.find((i: { id: string }) => i.id === 'holidays').opts).toEqual({ regions: ['gb'] });
  });
});

describe('the quick actions', () => {
  afterEach(() => {
    cleanup();
    localStorage.clear();
    installedChips.set({ state: 'loading', entries: [] });
  });
  const announced = () => document.getElementById('home-announce')!.textContent;

  it.each([
    ['2027-01-04', '2027-01-05', null],
    ['2027-01-05', '2027-01-04', 'The last day comes before the first.'],
    ['2026-12-01', '2026-12-02', 'Time off can’t start in the past.'],
    ['', '2027-01-04', 'Choose the first and the last day.'],
  ])('a request from %j to %j: %j', (from, to, error) => {
    expect(leaveDatesError(from, to, '2026-12-28')).toBe(error);
  });

  it('reads a late time of today, keeps the record’s other fields, and names requests after the user', () => {
    const now = new Date(2026, 11, 28, 9, 0);
    expect(timeToday('09:40', now)).toBe(new Date(2026, 11, 28, 9, 40).getTime());
    expect(timeToday('24:10', now)).toBeNull();
    const [e] = readEmployees([doc('e-ana', { username: 'ana', name: 'Ana', team: 'Art', phone: '555' })]);
    expect(withLateNote(e!, 5, '2026-12-28')).toEqual({ username: 'ana', name: 'Ana', team: 'Art', phone: '555', status: 'late', statusDay: '2026-12-28', lateUntil: 5 });
    expect(withLateNote(e!, null, '2026-12-28')).toMatchObject({ status: null, lateUntil: null, phone: '555' });
    expect(leaveRequestId('ana@studio', () => 0.5)).toBe('ana_studio.iiiiii');
  });

  it('tell a user without an HR record to ask HR', async () => {
    const { client, store } = hrData({});
    installedChips.set({ state: 'ready', entries: [{ id: 'hr', status: 'ok' }] });
    render(<HomeDashboard user={ana} client={client} directory={async () => []} />);
    await act(settle);
    for (const name of ['Request time off', 'Running late', 'Set my status']) {
      await act(async () => screen.getByRole('button', { name }).click());
      expect(announced()).toBe('Ask HR to add you to the roster.');
    }
    expect(store.employees).toBeUndefined();
  });

  it('set the day’s status, a late note and a time-off request in the HR records', async () => {
    const { client, store } = hrData({ employees: [doc('e-ana', { username: 'ana', name: 'Ana Reyes', team: 'Art' })] });
    installedChips.set({ state: 'ready', entries: [{ id: 'hr', status: 'ok' }] });
    render(<HomeDashboard user={ana} client={client} directory={async () => []} />);
    await act(settle);
    await act(async () => screen.getByRole('button', { name: 'Set my status' }).click());
    await act(async () => within(screen.getByRole('group', { name: 'Set my status' })).getByRole('button', { name: 'Remote' }).click());
    await act(settle);
    expect(announced()).toBe('Status set: Remote.');
    expect(document.querySelector('#home-whosin [data-status="remote"] dd')!.textContent).toBe('Ana Reyes');

    await act(async () => screen.getByRole('button', { name: 'Running late' }).click());
    const later = new Date(Date.now() + 60 * 60_000);
    const hhmm = `${String(later.getHours()).padStart(2, '0')}:${String(later.getMinutes()).padStart(2, '0')}`;
    fireEvent.change(screen.getByLabelText('Arriving at'), { target: { value: hhmm } });
    await act(async () => screen.getByRole('button', { name: 'Let the team know' }).click());
    await act(settle);
    if (later.getDate() === new Date().getDate()) {
      expect(screen.getByRole('button', { name: 'I’m running late ✓' })).toBeTruthy();
      await act(async () => screen.getByRole('button', { name: 'I’m running late ✓' }).click());
      await act(settle);
      expect(screen.getByRole('button', { name: 'Running late' })).toBeTruthy();
    }

    await act(async () => screen.getByRole('button', { name: 'Request time off' }).click());
    const group = within(screen.getByRole('group', { name: 'Request time off' }));
    const from = new Date(Date.now() + 10 * 86_400_000);
    const day = `${from.getFullYear()}-${String(from.getMonth() + 1).padStart(2, '0')}-${String(from.getDate()).padStart(2, '0')}`;
    fireEvent.change(group.getByLabelText('From'), { target: { value: day } });
    fireEvent.change(group.getByLabelText('To'), { target: { value: day } });
    await act(async () => group.getByRole('button', { name: 'Send request' }).click());
    await act(settle);
    expect(announced()).toBe('Time off requested.');
    expect(store.leaveRequests).toEqual([expect.objectContaining({ id: expect.stringMatching(/^ana\.[0-9a-z]{6}$/),
      body: expect.objectContaining({ username: 'ana', from: day, to: day, type: 'Annual', status: 'pending' }) })]);
    expect(widget('timeoff').getByText(/waiting/)).toBeTruthy();
  });
});

describe('where Home’s chip data goes', () => {
  afterEach(() => {
    localStorage.clear();
    vi.unstubAllGlobals();
  });

  it('to the team server in team-server mode and to the cloud with an active cloud company', async () => {
    const before = cloudSession.state.get();
    const bridge = installBridge();
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      asked.push(new URL(url).pathname);
      return new Response('[]', { status: 200 });
    });
    bridge.on('cloud_rpc', (a) => {
      const { name, args } = a as { name: string; args: Record<string, unknown> };
      asked.push(`${name} ${String(args.p_org)} ${String(args.p_plugin)}/${String(args.p_collection)}`);
      return [];
    });
    try {
      localStorage.setItem('novra.server.url', 'http://team.test');
      localStorage.setItem('novra.server.token', 'tok');
      localStorage.setItem('novra.server.user', 'ana');
      localStorage.setItem('novra.server.keep', '1');
      refreshTeamSession();
      await teamServerData.list('hr', 'balances');
      localStorage.clear();
      refreshTeamSession();
      cloudSession.state.set({ ...before, status: 'signedIn', email: 'ana@studio.test', userId: 'u-ana', companies: [], activeOrgId: 'org-1' });
      await teamServerData.list('hr', 'balances');
      expect(asked).toEqual(['/v1/plugin-data/hr/balances', 'pd_list org-1 hr/balances']);
    } finally {
      cloudSession.state.set(before);
      removeBridge();
    }
  });
});
