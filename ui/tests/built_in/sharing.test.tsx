// Sharing and access requests of the flow and wiki chips: the level a
// member holds from direct, group and inherited grants, who may share, the
// last-full-access rule, one waiting request per member and item, links,
// and the Share panel and the request screen with a test host.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import {
  effectiveLevel, itemLink, keepsFullAccess, latestRequest, mayRequest, mayShare, parseItemLink, privatised, readAccess,
  withGrant, withoutGrant, type AccessRequest, type AccessView, type Group, type LevelOrNone,
} from '../../../chips/_shared/sharing';
import { SharePanel } from '../../../chips/_shared/sharing_panel';
import { ItemGate } from '../../../chips/_shared/access_requests';
import { placeOf } from '../../../chips/flow/sharing_view';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const space = { kind: 'space' as const, id: 's1', name: 'Dragon Film' };
const groups: Group[] = [{ id: 'g1', name: 'Lighting', members: ['ben', 'cleo'] }];
const view = (over: Partial<AccessView> = {}): AccessView => ({
  item: { kind: 'list', id: 'l1', name: 'Shots' }, private: false, grants: [], inherited: [], everyone: null, me: 'ana',
  myLevel: 'full', requests: [], ...over,
});
const user = (id: string, level: 'view' | 'comment' | 'edit' | 'full') => ({ kind: 'user' as const, id, name: id, level });
const group = (id: string, level: 'view' | 'comment' | 'edit' | 'full') => ({ kind: 'group' as const, id, name: id, level });

describe('the level a member holds', () => {
  it.each<[string, Partial<AccessView>, string, LevelOrNone]>([
    ['nothing given is no access', {}, 'ben', 'none'],
    ['a direct grant', { grants: [user('ben', 'comment')] }, 'ben', 'comment'],
    ['through a group', { grants: [group('g1', 'edit')] }, 'cleo', 'edit'],
    ['the higher of direct and group', { grants: [user('ben', 'view'), group('g1', 'edit')] }, 'ben', 'edit'],
    ['a group one is not in gives nothing', { grants: [group('g1', 'edit')] }, 'dan', 'none'],
    ['inherited from the Space', { inherited: [{ ...user('ben', 'full'), from: space }] }, 'ben', 'full'],
    ['inherited beats a lower direct grant', { grants: [user('ben', 'view')], inherited: [{ ...user('ben', 'edit'), from: space }] }, 'ben', 'edit'],
    ['every member through a public Space', { everyone: { level: 'edit', from: space } }, 'dan', 'edit'],
    ['a private item takes nothing from its parents', { private: true, grants: [user('ben', 'view')], inherited: [{ ...user('ben', 'full'), from: space }], everyone: { level: 'edit', from: space } }, 'ben', 'view'],
    ['a private item without a grant is closed', { private: true, everyone: { level: 'edit', from: null } }, 'dan', 'none'],
  ])('%s', (_, over, who, level) => {
    expect(effectiveLevel(view(over), who, groups)).toBe(level);
  });

  it.each<[LevelOrNone, boolean]>([['none', false], ['view', false], ['comment', false], ['edit', false], ['full', true]])(
    'only full access shares: %s', (level, may) => expect(mayShare(level)).toBe(may));
});

describe('someone keeps full access', () => {
  const members = ['ana', 'ben', 'cleo'];
  it.each<[string, AccessView, Parameters<typeof keepsFullAccess>[1], boolean]>([
    ['removing the only full member', view({ grants: [user('ana', 'full'), user('ben', 'edit')] }), { private: false, grants: [user('ben', 'edit')] }, false],
    ['lowering the only full member', view({ grants: [user('ana', 'full')] }), { private: false, grants: [user('ana', 'edit')] }, false],
    ['removing one of two', view({ grants: [user('ana', 'full'), user('ben', 'full')] }), { private: false, grants: [user('ben', 'full')] }, true],
    ['full through a group is enough', view({ grants: [user('ana', 'full'), group('g1', 'full')] }), { private: false, grants: [group('g1', 'full')] }, true],
    ['full inherited from the parent is enough', view({ grants: [user('ben', 'full')], inherited: [{ ...user('ana', 'full'), from: space }] }), { private: false, grants: [] }, true],
    ['but not once the item is private', view({ grants: [user('ben', 'full')], inherited: [{ ...user('ana', 'full'), from: space }] }), { private: true, grants: [] }, false],
    ['a group without members is nobody', view({ grants: [user('ana', 'full')] }), { private: false, grants: [group('empty', 'full')] }, false],
  ])('%s', (_, v, change, keeps) => {
    expect(keepsFullAccess(v, change, members, [...groups, { id: 'empty', name: 'Empty', members: [] }])).toBe(keeps);
  });

  it('making an item private keeps its maker in with full access', () => {
    expect(privatised(view({ grants: [user('ben', 'view')] }))).toEqual({ private: true, grants: [user('ben', 'view'), user('ana', 'full')] });
    expect(privatised(view({ grants: [user('ana', 'edit')] })).grants).toEqual([user('ana', 'full')]);
    expect(privatised(view({ grants: [user('ana', 'full')] })).grants).toEqual([user('ana', 'full')]);
  });

  it('a grant is changed in place, added once and removed by who it names', () => {
    const grants = [user('ana', 'full'), group('g1', 'view')];
    expect(withGrant(grants, group('g1', 'view'), 'edit')).toEqual([user('ana', 'full'), group('g1', 'edit')]);
    expect(withGrant(grants, user('g1', 'view'), 'comment')).toEqual([...grants, user('g1', 'comment')]);
    expect(withoutGrant(grants, user('g1', 'view'))).toEqual(grants);
    expect(withoutGrant(grants, group('g1', 'view'))).toEqual([user('ana', 'full')]);
  });
});

describe('requests for access', () => {
  const request = (over: Partial<AccessRequest>): AccessRequest => ({
    id: 'r', kind: 'space', itemId: 's1', itemName: 'Dragon Film', user: 'ben', message: '', status: 'pending', level: null,
    decidedBy: '', at: 1, ...over,
  });
  it.each<[string, AccessRequest[], boolean]>([
    ['the first request', [], true],
    ['while one waits', [request({})], false],
    ['a waiting one for another item does not count', [request({ itemId: 's2' })], true],
    ['nor one for another kind with the same id', [request({ kind: 'book' })], true],
    ['after a decline, again', [request({ status: 'declined' })], true],
    ['a new one beside an old answer still waits', [request({ status: 'declined' }), request({ id: 'r2', at: 2 })], false],
  ])('%s', (_, mine, may) => expect(mayRequest(mine, { kind: 'space', id: 's1' })).toBe(may));

  it('the newest request for the item is its outcome', () => {
    const mine = [request({ id: 'old', at: 1, status: 'declined' }), request({ id: 'new', at: 3, status: 'approved' }), request({ id: 'other', itemId: 's2', at: 5 })];
    expect(latestRequest(mine, { kind: 'space', id: 's1' })?.id).toBe('new');
    expect(latestRequest(mine, { kind: 'list', id: 's1' })).toBeNull();
  });

  it.each<[string, 'flow' | 'wiki', { kind: string; id: string } | null]>([
    ['novra://flow/space/space-000001', 'flow', { kind: 'space', id: 'space-000001' }],
    ['  novra://wiki/page/p%2F7 ', 'wiki', { kind: 'page', id: 'p/7' }],
    ['novra://wiki/page/p7', 'flow', null],
    ['novra://flow/robot/x', 'flow', null],
    ['novra://flow/list/%E0%A4%A', 'flow', null],
    ['https://example.invalid/flow/list/l1', 'flow', null],
  ])('the link %s', (link, chip, target) => expect(parseItemLink(link, chip)).toEqual(target));

  it('a link made is a link read', () => {
    expect(parseItemLink(itemLink('wiki', { kind: 'book', id: 'b 1' }), 'wiki')).toEqual({ kind: 'book', id: 'b 1' });
  });
});

describe('the place a List is shared from', () => {
  const nodes = [
    { id: 'f1', name: 'Production', kind: 'folder', parent: null },
    { id: 'f2', name: 'Shots', kind: 'folder', parent: 'f1' },
    { id: 'l1', name: 'Lighting', kind: 'list', parent: 'f2' },
    { id: 'l2', name: 'Loose', kind: 'list', parent: null },
    { id: 'c1', name: 'Loop A', kind: 'folder', parent: 'c2' },
    { id: 'c2', name: 'Loop B', kind: 'folder', parent: 'c1' },
  ];
  it.each<[string, string | null, string[]]>([
    ['the Space alone', null, ['space:s1']],
    ['a List in nested folders', 'l1', ['space:s1', 'folder:f1', 'folder:f2', 'list:l1']],
    ['a List at the top', 'l2', ['space:s1', 'list:l2']],
    ['a List not (yet) among the nodes', 'l9', ['space:s1']],
    ['folders in a loop end once', 'c1', ['space:s1', 'folder:c2', 'folder:c1']],
  ])('%s', (_, list, place) => {
    expect(placeOf(space, nodes, list).map((p) => `${p.kind}:${p.id}`)).toEqual(place);
  });
});

// A team server's sharing paths as the chips call them, in memory.
function fakeServer() {
  const state = {
    private: false,
    grants: [{ kind: 'user', id: 'ana', name: 'ana', level: 'full' }] as Record<string, string>[],
    requests: [{ id: 'req-1', kind: 'list', itemId: 'l1', itemName: 'Shots', user: 'ben', message: 'For the review', status: 'pending', at: 1 }] as Record<string, unknown>[],
  };
  const accessOf = () => ({
    item: { kind: 'list', id: 'l1', name: 'Shots' }, private: state.private, grants: state.grants,
    inherited: [{ kind: 'group', id: 'g1', name: 'Lighting', level: 'comment', from: { kind: 'space', id: 's1', name: 'Dragon Film' } }],
    everyone: { level: 'edit', from: { kind: 'space', id: 's1', name: 'Dragon Film' } }, me: 'ana', myLevel: 'full',
    requests: state.requests.filter((r) => r.status === 'pending'),
  });
  const call = vi.fn(async (method: string, path: string, body?: Record<string, unknown>) => {
    if (path === '/v1/flow/members') return { members: ['ana', 'ben', 'cleo'].map((id) => ({ kind: 'user', id, name: id })) };
    if (path === '/v1/flow/groups') return { groups: [{ id: 'g1', name: 'Lighting', members: ['cleo'] }] };
    if (path === '/v1/flow/access/list/l1' && method === 'GET') return accessOf();
    if (path === '/v1/flow/access/list/l1' && method === 'PUT') {
      state.private = body!.private as boolean;
      state.grants = (body!.grants as Record<string, string>[]).map((g) => ({ ...g, name: g.id ?? '' }));
      return accessOf();
    }
    if (path === '/v1/flow/access-requests/req-1/approve') {
      state.requests[0] = { ...state.requests[0], status: 'approved', level: body!.level };
      state.grants = [...state.grants, { kind: 'user', id: 'ben', name: 'ben', level: body!.level as string }];
      return state.requests[0];
    }
    throw Object.assign(new Error(`HTTP 404 for ${method} ${path}`), { status: 404 });
  });
  return { state, call };
}

describe('the Share panel', () => {
  it('lists direct and inherited access, adds a person, keeps the last full member, answers a request', async () => {
    const { state, call } = fakeServer();
    installDataSdk({ caps: { flow: { call } } });
    render(<SharePanel chip="flow" item={{ kind: 'list', id: 'l1' }} />);
    const panel = await screen.findByRole('region', { name: 'Share Shots' });
    const who = within(panel).getByRole('list', { name: 'Who has access' });
    expect(who.textContent).toContain('ana (you)');
    expect(who.textContent).toContain('Lighting (group) from Space Dragon FilmCan comment');
    expect(who.textContent).toContain('Everyone in the team from Space Dragon FilmCan edit');
    // The only full member cannot be removed.
    expect((within(panel).getByRole('button', { name: 'Remove ana' }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(panel).getByLabelText('Link to this item')).toHaveProperty('value', 'novra://flow/list/l1');

    const add = within(panel).getByRole('form', { name: 'Add people or groups' });
    fireEvent.change(within(add).getByLabelText('Person or group'), { target: { value: 'user:cleo' } });
    fireEvent.change(within(add).getByLabelText('Level to give'), { target: { value: 'full' } });
    fireEvent.click(within(add).getByRole('button', { name: 'Add' }));
    await within(panel).findByText('cleo added.');
    expect(call).toHaveBeenCalledWith('PUT', '/v1/flow/access/list/l1', { private: false, grants: [{ kind: 'user', id: 'ana', level: 'full' }, { kind: 'user', id: 'cleo', level: 'full' }] });
    // With a second full member the first may go.
    await waitFor(() => expect((within(panel).getByRole('button', { name: 'Remove ana' }) as HTMLButtonElement).disabled).toBe(false));

    fireEvent.click(within(panel).getByRole('switch'));
    await within(panel).findByText('The List is private.');
    expect(state.private).toBe(true);
    expect(who.textContent).toContain('not while private');

    const requests = within(panel).getByRole('region', { name: 'Access requests' });
    expect(requests.textContent).toContain('“For the review”');
    fireEvent.change(within(requests).getByLabelText('Level for ben'), { target: { value: 'edit' } });
    fireEvent.click(within(requests).getByRole('button', { name: 'Approve' }));
    await within(panel).findByText('ben now has edit access.');
    expect(call).toHaveBeenCalledWith('POST', '/v1/flow/access-requests/req-1/approve', { level: 'edit' });
    expect(within(panel).queryByRole('region', { name: 'Access requests' })).toBeNull();
    expect(within(panel).getByRole('list', { name: 'Who has access' }).textContent).toContain('ben');
  });

  it('a member without full access sees the access but changes nothing', async () => {
    const { call } = fakeServer();
    installDataSdk({ caps: { flow: { call: async (m: string, p: string, b?: Record<string, unknown>) => {
      const answer = await call(m, p, b);
      return p === '/v1/flow/access/list/l1' ? { ...answer, myLevel: 'edit', me: 'ben' } : answer;
    } } } });
    render(<SharePanel chip="wiki" item={{ kind: 'list', id: 'l1' }} />);
    const panel = await screen.findByRole('region', { name: 'Share Shots' });
    expect(within(panel).getByText('Only members with full access share this List.')).toBeTruthy();
    expect(within(panel).queryByRole('form', { name: 'Add people or groups' })).toBeNull();
    expect((within(panel).getByRole('switch') as HTMLInputElement).disabled).toBe(true);
    expect(within(panel).queryByRole('region', { name: 'Access requests' })).toBeNull();
  });
});

describe('the request screen', () => {
  it('a refused item asks for access once, waits, and opens once approved', async () => {
    let granted = false;
    const mine: Record<string, unknown>[] = [];
    const call = vi.fn(async (method: string, path: string, body?: Record<string, unknown>) => {
      if (path === '/v1/flow/access/space/s1') {
        if (!granted) throw Object.assign(new Error('You have no access to this space.'), { status: 403 });
        return { item: { kind: 'space', id: 's1', name: 'Dragon Film' }, myLevel: 'view', me: 'ben', grants: [], inherited: [] };
      }
      if (path === '/v1/flow/access-requests') return { incoming: [], mine };
      if (path === '/v1/flow/access/space/s1/requests' && method === 'POST') {
        const r = { id: 'req-1', kind: 'space', itemId: 's1', itemName: 'Dragon Film', user: 'ben', message: body!.message, status: 'pending', at: 1 };
        mine.push(r);
        return r;
      }
      throw Object.assign(new Error(`HTTP 404 for ${method} ${path}`), { status: 404 });
    });
    installDataSdk({ caps: { flow: { call } } });
    render(<ItemGate item={{ kind: 'space', id: 's1' }}>{(v) => <p>{`Inside ${v.item.name}`}</p>}</ItemGate>);
    const screenRegion = await screen.findByRole('region', { name: 'Request access' });
    expect(screenRegion.textContent).toContain('You don’t have access to this Space');
    const form = within(screenRegion).getByRole('form', { name: 'Ask for access' });
    await waitFor(() => expect((within(form).getByRole('button', { name: 'Request access' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.change(within(form).getByLabelText('Message (optional)'), { target: { value: ' For the review ' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Request access' }));
    await within(screenRegion).findByText(/Your request was sent/);
    expect(call).toHaveBeenCalledWith('POST', '/v1/flow/access/space/s1/requests', { message: 'For the review' });
    expect(within(screenRegion).queryByRole('form', { name: 'Ask for access' })).toBeNull();

    // Someone with full access approves; the waiting screen hears of it.
    mine[0] = { ...mine[0], status: 'approved', level: 'view', decidedBy: 'ana' };
    granted = true;
    const open = await within(screenRegion).findByRole('button', { name: 'Open the Space' }, { timeout: 4000 });
    expect(screenRegion.textContent).toContain('ana let you in with view access.');
    fireEvent.click(open);
    await screen.findByText('Inside Dragon Film');
  });

  it('an answer that is not a refusal is a failure with Try again, not the request screen', async () => {
    installDataSdk({ caps: { flow: { call: async () => { throw Object.assign(new Error('The team server had a problem.'), { status: 500 }); } } } });
    render(<ItemGate item={{ kind: 'page', id: 'p1' }}>{() => <p>Inside</p>}</ItemGate>);
    expect((await screen.findByRole('alert')).textContent).toContain('The team server had a problem.');
    expect(screen.queryByRole('region', { name: 'Request access' })).toBeNull();
  });

  it('reads an access answer defensively', () => {
    expect(readAccess({ item: { kind: 'robot', id: 'x' } })).toBeNull();
    const read = readAccess({ item: { kind: 'page', id: 'p1' }, grants: [{ kind: 'user', id: 'ana', level: 'owner' }, { kind: 'group', id: 'g', level: 'view' }], myLevel: 'boss' });
    expect(read?.grants.map((g) => g.id)).toEqual(['g']);
    expect(read?.myLevel).toBe('none');
  });
});
