import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { accessBody, accessSummary, grant, readAccess, revoke, setMode, type Access } from '../../../chips/vault/sharing';
import { SharePanel, commonAccess } from '../../../chips/vault/share_panel';
import { readAssets } from '../../../chips/vault/vault_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const studio: Access = { mode: 'team', users: [], teams: [] };
const mine: Access = { mode: 'private', users: [], teams: [] };

describe('access lists', () => {
  it.each<[string, unknown, Access]>([
    ['no list: the studio', null, studio],
    ['a bare mode', 'private', mine],
    ['a mode record', { mode: 'team', users: ['ana'] }, studio],
    ['a shared list, names trimmed and once each', { mode: 'shared', users: [' ana', 'ana', 7, ''], teams: ['t1'] }, { mode: 'shared', users: ['ana'], teams: ['t1'] }],
    ['a shared list with nobody on it', { mode: 'shared', users: [] }, mine],
    ['an unknown mode', { mode: 'public' }, studio],
  ])('reads %s', (_name, raw, access) => expect(readAccess(raw)).toEqual(access));

  it.each<[string, Access, (a: Access) => Access, Access]>([
    ['sharing narrows the whole studio to the people chosen', studio, (a) => grant(a, { kind: 'user', name: 'ben' }), { mode: 'shared', users: ['ben'], teams: [] }],
    ['sharing a private asset', mine, (a) => grant(a, { kind: 'team', name: 't1' }), { mode: 'shared', users: [], teams: ['t1'] }],
    ['sharing twice with the same person', { mode: 'shared', users: ['ben'], teams: [] }, (a) => grant(a, { kind: 'user', name: 'ben ' }), { mode: 'shared', users: ['ben'], teams: [] }],
    ['a blank name changes nothing', studio, (a) => grant(a, { kind: 'user', name: ' ' }), studio],
    ['revoking one of two', { mode: 'shared', users: ['ben', 'cai'], teams: [] }, (a) => revoke(a, { kind: 'user', name: 'ben' }), { mode: 'shared', users: ['cai'], teams: [] }],
    ['revoking the last leaves it private', { mode: 'shared', users: [], teams: ['t1'] }, (a) => revoke(a, { kind: 'team', name: 't1' }), mine],
    ['revoking a person keeps a team of the same name', { mode: 'shared', users: ['x'], teams: ['x'] }, (a) => revoke(a, { kind: 'user', name: 'x' }), { mode: 'shared', users: [], teams: ['x'] }],
    ['revoking on an open asset changes nothing', studio, (a) => revoke(a, { kind: 'user', name: 'ben' }), studio],
    ['opening to the studio drops the list', { mode: 'shared', users: ['ben'], teams: [] }, (a) => setMode(a, 'team'), studio],
  ])('%s', (_name, from, change, to) => expect(change(from)).toEqual(to));

  it('writes the list the server keeps, and says who has access', () => {
    expect(accessBody(studio)).toEqual({ mode: 'team' });
    expect(accessBody({ mode: 'shared', users: ['ben'], teams: ['t1', 't2'] })).toEqual({ mode: 'shared', users: ['ben'], teams: ['t1', 't2'] });
    expect(accessSummary({ mode: 'shared', users: ['ben'], teams: ['t1', 't2'] })).toBe('1 person and 2 teams');
    expect(accessSummary(mine)).toBe('Only the owner');
  });
});

describe('the sharing panel', () => {
  const directory = {
    list: async () => [{ username: 'ben', displayName: 'Ben Ort' }, { username: 'cai', displayName: 'Cai Lin' }],
    teams: async () => [{ id: 't1', name: 'Lighting' }],
  };

  it('shares with a team and a person, lists them, and revokes one', async () => {
    const setAclSpec = vi.fn(async () => undefined);
    const onChanged = vi.fn();
    installTestSdk({ caps: { directory, serverFiles: { setAclSpec } } });
    const [asset] = readAssets([{ id: 'a1', name: 'hero.png' }]);
    render(<SharePanel asset={asset!} onChanged={onChanged} />);
    const pick = await screen.findByLabelText('Share with');
    expect(screen.getByText('Everyone in the studio can open it.')).toBeTruthy();
    fireEvent.change(pick, { target: { value: 'team:t1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    await screen.findByText('Shared with Lighting.');
    fireEvent.change(pick, { target: { value: 'user:ben' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    await screen.findByText('Shared with Ben Ort.');
    const who = screen.getByRole('list', { name: 'Who has access' });
    expect(within(who).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['LightingTeamRevoke', 'Ben OrtPersonRevoke']);
    fireEvent.click(screen.getByRole('button', { name: 'Revoke Lighting' }));
    await screen.findByText('Lighting no longer has access.');
    expect(setAclSpec.mock.calls.map((c) => (c as unknown[])[3])).toEqual([
      { mode: 'shared', users: [], teams: ['t1'] },
      { mode: 'shared', users: ['ben'], teams: ['t1'] },
      { mode: 'shared', users: ['ben'], teams: [] },
    ]);
    expect(onChanged).toHaveBeenCalledTimes(3);
    expect(screen.getByText('1 person')).toBeTruthy();
  });

  it('keeps a person chosen just as the last answer arrives', async () => {
    installTestSdk({ caps: { directory, serverFiles: { setAclSpec: async () => undefined } } });
    const [asset] = readAssets([{ id: 'a1', name: 'hero.png' }]);
    let pick: HTMLElement | null = null;
    // The next choice lands while the first share is being answered.
    const onChanged = vi.fn(() => fireEvent.change(pick!, { target: { value: 'user:cai' } }));
    render(<SharePanel asset={asset!} onChanged={onChanged} />);
    pick = await screen.findByLabelText('Share with');
    fireEvent.change(pick, { target: { value: 'team:t1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    await screen.findByText('Shared with Lighting.');
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect((pick as HTMLSelectElement).value).toBe('user:cai');
    expect((screen.getByRole('button', { name: 'Share' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('keeps the list as it was when the server refuses', async () => {
    installTestSdk({ caps: { directory, serverFiles: { setAclSpec: async () => { throw new Error('Your role can\'t do that.'); } } } });
    const [asset] = readAssets([{ id: 'a1', name: 'hero.png', acl: { mode: 'shared', users: ['cai'] } }]);
    render(<SharePanel asset={asset!} onChanged={() => {}} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Revoke Cai Lin' }));
    expect((await screen.findByRole('alert')).textContent).toBe("Couldn't change who has access: Your role can't do that.");
    await waitFor(() => expect(screen.getByRole('button', { name: 'Revoke Cai Lin' })).toBeTruthy());
  });
});

describe('sharing a folder', () => {
  const assets = (...acls: unknown[]) => readAssets(acls.map((acl, i) => ({ id: `a${i}`, name: `f${i}.png`, acl })));

  it.each<[string, unknown[], Access]>([
    ['all alike', [{ mode: 'shared', users: ['ben'] }, { mode: 'shared', users: ['ben'] }], { mode: 'shared', users: ['ben'], teams: [] }],
    ['unlike: the studio', [{ mode: 'shared', users: ['ben'] }, 'private'], studio],
    ['an empty folder: the studio', [], studio],
  ])('starts from the access they share: %s', (_name, acls, access) => expect(commonAccess(assets(...acls))).toEqual(access));

  it('applies the change to every asset in the folder and names the ones the server refused', async () => {
    const setAclSpec = vi.fn(async (_c: string, _coll: string, id: string) => { if (id === 'a1') throw new Error('not yours'); });
    // The directory answers after the panel is drawn, as a server does.
    const later = <T,>(value: T) => new Promise<T>((resolve) => setTimeout(() => resolve(value), 20));
    installTestSdk({ caps: { directory: { list: () => later([{ username: 'ben' }]), teams: () => later([]) }, serverFiles: { setAclSpec } } });
    render(<SharePanel folder="Props" assets={assets(null, null, null)} onChanged={() => {}} />);
    expect(await screen.findByText('Changes apply to the 3 assets in it now.')).toBeTruthy();
    fireEvent.change(await screen.findByLabelText('Share with'), { target: { value: 'user:ben' } });
    fireEvent.click(screen.getByRole('button', { name: 'Share' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Shared with ben. Not changed for f1.png: not yours');
    expect(setAclSpec.mock.calls.map((c) => c[2])).toEqual(['a0', 'a1', 'a2']);
    expect(screen.getByRole('region', { name: 'Sharing of the folder Props' })).toBeTruthy();
  });
});
