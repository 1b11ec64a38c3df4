import { afterEach, describe, expect, it, vi } from 'vitest';
import { execFileSync } from 'node:child_process';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import vault from '../../../chips/vault/ui';
import { assetKind, findAssets, readAssets, readVersions, sendToMayaCode, sizeText, type Asset, type VaultQuery } from '../../../chips/vault/vault_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

const FILES = [
  { id: 'a1', name: 'Hero_Rig.fbx', size: 4_200_000, version: 3, updatedAt: '2026-12-20T10:00:00Z', meta: { tags: ['hero', 'rig'], collection: 'Characters' } },
  { id: 'a2', name: 'Rust_Metal.sbsar', size: 900_000, updatedAt: '2026-12-22T10:00:00Z', meta: { tags: ['metal'] } },
  { id: 'a3', name: 'moodboard.png', size: 512, updatedAt: '2026-12-21T10:00:00Z', meta: { collection: 'Characters' } },
  { id: 'a4', name: 'old_hero.obj', size: 10, updatedAt: '2026-12-01T10:00:00Z', deletedAt: '2026-12-25T00:00:00Z' },
  { name: 'no id' },
];
const all = readAssets({ files: FILES });
const q = (over: Partial<VaultQuery> = {}): VaultQuery => ({ text: '', kind: 'all', collection: null, view: 'assets', ...over });

describe('the vault rules', () => {
  it.each([
    ['Hero.FBX', 'model'], ['scene.usdz', 'model'], ['brick.sbsar', 'material'], ['ada.mhpkg', 'metahuman'],
    ['plate.exr', 'image'], ['turntable.mov', 'video'], ['notes.txt', 'other'],
  ])('takes %s as %s', (name, kind) => expect(assetKind(name)).toBe(kind));

  it('reads the file list into assets', () => {
    expect(all.map((a) => a.id)).toEqual(['a1', 'a2', 'a3', 'a4']);
    expect(all[0]).toMatchObject({ kind: 'model', version: 3, tags: ['hero', 'rig'], collection: 'Characters', deleted: false });
    expect(all[3]!.deleted).toBe(true);
  });

  it.each<[string, Partial<VaultQuery>, string[]]>([
    ['everything, newest first', {}, ['a2', 'a3', 'a1']],
    ['a name', { text: 'hero' }, ['a1']],
    ['a tag', { text: '#metal' }, ['a2']],
    ['a tag and a name', { text: '#hero rig' }, ['a1']],
    ['a kind', { kind: 'image' }, ['a3']],
    ['a collection', { collection: 'Characters' }, ['a3', 'a1']],
    ['recently deleted', { view: 'deleted' }, ['a4']],
    ['nothing', { text: '#nope' }, []],
  ])('finds %s', (_name, over, ids) => expect(findAssets(all, q(over)).map((a: Asset) => a.id)).toEqual(ids));

  it.each([[512, '512 B'], [2048, '2.0 KB'], [4_200_000, '4.0 MB'], [3 * 1024 ** 3, '3.00 GB']])('shows %i bytes as %s', (n, t) => expect(sizeText(n)).toBe(t));

  it.each<[string, unknown, number[]]>([
    ['the server\'s record, newest first', { versions: [{ v: 1, note: 'first' }, { v: 3 }, { v: 2 }] }, [3, 2, 1]],
    ['a bare list', [{ version: 2 }, { v: 1 }], [2, 1]],
    ['entries without a whole version skipped', { versions: [{ v: '2' }, { v: 1.5 }, { v: 0 }, {}, null, { v: 4 }] }, [4]],
    ['nothing', null, []],
  ])('reads the versions from %s', (_name, answer, vs) => expect(readVersions(answer).map((x) => x.v)).toEqual(vs));

  it('writes Python that keeps any path as one string', () => {
    const path = 'C:\\Assets\\it\'s "hero"\n.fbx';
    const code = sendToMayaCode(path);
    // Python reads the path back exactly; the Maya call itself is not run here.
    const head = code.split('\n').slice(0, 3).join('\n');
    const out = execFileSync('python3', ['-c', `${head.replace('import maya.cmds as cmds', '')}\nprint(path, end="")`], { encoding: 'utf8' });
    expect(out).toBe(path);
  });
});

describe('the vault page', () => {
  it('asks for company storage when there is no data server', () => {
    installTestSdk({ extra: { hasDataServer: () => false, session: { take: () => undefined } } });
    render(<vault.Detail />);
    expect(screen.getByText(/keeps its files on your company/)).toBeTruthy();
    cleanup();
    render(<vault.Card />);
    expect(screen.getByTestId('vault-card').textContent).toContain('Sign in to open the vault.');
  });

  it('lists, searches and opens the asset handed over, and deletes one', async () => {
    const remove = vi.fn(async () => null);
    const list = vi.fn(async () => ({ files: FILES }));
    installTestSdk({
      caps: {
        serverFiles: { list, remove },
        serverData: { list: async () => [] },
        data: { useStore: () => ({ docs: [{ name: 'Characters' }], mutateLocal: () => {} }), put: async () => null },
        notify: { on: () => () => {} },
        bridge: {},
      },
      extra: { hasDataServer: () => true, session: { take: (key: string) => (key === 'vault.open' ? 'a2' : undefined) } },
    });
    render(<vault.Detail />);
    const grid = await screen.findByRole('list', { name: 'Assets' });
    expect(within(grid).getAllByRole('listitem')).toHaveLength(3);
    expect(screen.getByRole('heading', { name: 'Rust_Metal.sbsar' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Open in Painter' })).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Search the vault'), { target: { value: '#hero' } });
    expect(within(grid).getAllByRole('listitem')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: /Hero_Rig\.fbx/ }));
    expect(screen.getByRole('button', { name: 'Send to Maya' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(remove).toHaveBeenCalledWith('vault', 'assets', 'a1'));
    await waitFor(() => expect(list).toHaveBeenCalledTimes(2));
  });
});
