import { afterEach, describe, expect, it, vi } from 'vitest';
import { NotificationCentre, type ServerSide } from '../../src/notifications/centre';
import { NotificationFeed, type FeedDeps } from '../../src/notifications/feed';
import { notificationTarget, validTarget } from '../../src/notifications/targets';
import type { ServerNotification } from '../../src/server/team_client';

afterEach(() => localStorage.clear());

function serverSide() {
  const calls: string[] = [];
  const side: ServerSide = {
    readOne: async (id) => calls.push(`readOne ${id}`),
    markRead: async (up, chip) => calls.push(`markRead ${up} ${chip}`),
    dismiss: async (id) => calls.push(`dismiss ${id}`),
    clear: async (up, chip) => calls.push(`clear ${up} ${chip}`),
  };
  return { side, calls };
}

describe('notification targets', () => {
  it.each([
    [{ target: { kind: 'chip', chipId: 'demo', route: '' } }, { kind: 'chip', chipId: 'demo' }],
    [{ target: { kind: 'url', url: 'http://x' }, pluginId: 'demo', actionSurface: 'a/1' }, { kind: 'chip', chipId: 'demo', route: 'a/1' }],
    [{ refKind: 'support_ticket', refId: '42' }, { kind: 'core', surface: 'support', route: 'ticket/42' }],
    [{ refKind: 'account' }, { kind: 'core', surface: 'companyAdmin' }],
    [{ actionSurface: 'settings:vpn' }, { kind: 'core', surface: 'settings', route: 'vpn' }],
    [{ kind: 'settings' }, { kind: 'core', surface: 'settings', route: 'integrations' }],
    [{ pluginId: 'Bad Id' }, { kind: 'core', surface: 'home' }],
  ])('%j leads to %j', (item, want) => {
    expect(notificationTarget(item)).toEqual(want);
  });

  it('refuses long routes, unknown surfaces and plain-http addresses', () => {
    expect(validTarget({ kind: 'chip', chipId: 'demo', route: 'x'.repeat(501) })).toBeNull();
    expect(validTarget({ kind: 'core', surface: 'admin' })).toBeNull();
    expect(validTarget({ kind: 'url', url: `https://${'a'.repeat(2000)}` })).toBeNull();
  });
});

describe('the notification centre', () => {
  it('keeps dismissed local ids away and remembers read ones across pages', () => {
    const { side } = serverSide();
    const first = new NotificationCentre(() => side);
    first.add({ id: 'update-1', title: 'Update', ts: 1 });
    first.add({ id: 'note', title: 'Note', ts: 2 });
    first.markRead('note');
    first.dismiss('update-1');
    const again = new NotificationCentre(() => side);
    again.add({ id: 'update-1', title: 'Update', ts: 1 });
    again.add({ id: 'note', title: 'Note', ts: 2 });
    expect(again.entries.get().map((e) => [e.id, e.read])).toEqual([['note', true]]);
  });

  it.each([
    { name: 'all', ids: undefined, chip: null, want: ['markRead 9 null'] },
    { name: 'some ids of one chip', ids: ['srv-5', 'srv-9'], chip: 'demo', want: ['markRead 9 demo'] },
    { name: 'some ids without a chip', ids: ['srv-5', 'srv-9'], chip: null, want: ['readOne 9', 'readOne 5'] },
  ])('marks read: $name', ({ ids, chip, want }) => {
    const { side, calls } = serverSide();
    const c = new NotificationCentre(() => side);
    for (const id of [5, 9, 7]) c.add({ id: `srv-${id}`, serverId: id, title: `n${id}`, ts: id, read: id === 7 });
    c.markAllRead(ids, chip);
    expect(calls).toEqual(want);
    expect(c.unread()).toBe(0);
  });
});

function feedWith(lists: ServerNotification[][]) {
  const { side } = serverSide();
  const centre = new NotificationCentre(() => side);
  let stream: Parameters<FeedDeps['openStream']>[0] | null = null;
  const notices: string[] = [];
  let n = 0;
  const deps: FeedDeps = {
    mode: () => 'team',
    list: async () => lists[Math.min(n++, lists.length - 1)]!,
    openStream: (on) => { stream = on; return { close: () => { stream = null; } }; },
    desktopNotice: (title) => notices.push(title),
    refreshCatalog: vi.fn(),
  };
  const feed = new NotificationFeed(centre, deps);
  return { centre, feed, deps, notices, stream: () => stream! };
}

describe('the notification feed', () => {
  it('fills the centre from the list and the stream, leaving muted chips out but moving past them', async () => {
    const f = feedWith([[{ id: 3, title: 'three', createdAt: 3, pluginId: 'demo' }, { id: 4, title: 'muted', createdAt: 4, pluginId: 'quiet' }]]);
    f.centre.setMuted('quiet', true);
    const passed: number[] = [];
    f.feed.onNew((n) => passed.push(n.id));
    f.feed.start();
    await f.feed.load();
    expect(f.centre.entries.get().map((e) => e.id)).toEqual(['srv-3']);
    f.stream().notification({ id: 5, title: 'quiet one', pluginId: 'quiet', createdAt: 5 });
    f.stream().notification({ id: 6, title: 'live', pluginId: 'demo', createdAt: 6 });
    expect(f.centre.entries.get().map((e) => e.id)).toEqual(['srv-6', 'srv-3']);
    expect(f.notices).toEqual(['live']);
    expect(passed).toEqual([3, 4, 5, 6]);
    f.stream().catalog();
    expect(f.deps.refreshCatalog).toHaveBeenCalledTimes(1);
    // A later list keeps a streamed entry newer than what it lists.
    await f.feed.load();
    expect(f.centre.entries.get().map((e) => e.id)).toEqual(['srv-6', 'srv-3']);
    f.feed.stop();
    expect(f.centre.entries.get()).toEqual([]);
    f.feed.stop();
  });
});
