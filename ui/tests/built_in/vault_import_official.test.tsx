import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import vault from '../../../chips/vault/ui';
import {
  clearFinished, enqueue, failed, finished, nextJob, retry, started, summaryText, type Job,
} from '../../../chips/vault/import_queue';
import { configBody, markOfficial, mayPublish, readConfig, unmarkOfficial } from '../../../chips/vault/official';
import { placeAssets, readAssets, readPlacements } from '../../../chips/vault/vault_model';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

describe('official folders', () => {
  const config = readConfig({
    keepVersions: 12,
    officialFolders: [
      { folder: 'Final Renders', publishers: ['Ana', 'ben', 'ana'] },
      { folder: 'final renders', publishers: ['cai'] },
      { folder: 'Props' },
      { folder: '' }, 'Bad',
    ],
  });

  it('reads the folders once each and keeps the other settings as they were', () => {
    expect(config.official).toEqual([{ folder: 'Final Renders', publishers: ['Ana', 'ben'] }, { folder: 'Props', publishers: [] }]);
    expect(configBody(config)).toEqual({ keepVersions: 12, officialFolders: config.official });
    expect(readConfig(null)).toEqual({ others: {}, official: [] });
  });

  it.each<[string, string | null, string, boolean, boolean]>([
    ['no folder', null, 'dan', false, true],
    ['an ordinary folder', 'Sketches', 'dan', false, true],
    ['an official folder, approved', 'Final Renders', 'ana', false, true],
    ['an official folder, approved, another case', 'final renders', 'BEN', false, true],
    ['an official folder, not approved', 'Final Renders', 'dan', false, false],
    ['an official folder with nobody approved', 'Props', 'ana', false, false],
    ['an official folder, an administrator', 'Props', 'dan', true, true],
    ['an official folder, nobody signed in', 'Final Renders', '', false, false],
  ])('publishing into %s', (_name, folder, user, admin, may) => expect(mayPublish(config, folder, { user, admin })).toBe(may));

  it('marks, changes and unmarks a folder', () => {
    let c = markOfficial(config, ' Sketches ', ['dan', 'dan ', 'eve']);
    expect(c.official.at(-1)).toEqual({ folder: 'Sketches', publishers: ['dan', 'eve'] });
    c = markOfficial(c, 'props', ['zoe']);
    expect(c.official.filter((o) => o.folder.toLowerCase() === 'props')).toEqual([{ folder: 'props', publishers: ['zoe'] }]);
    c = unmarkOfficial(c, 'FINAL RENDERS');
    expect(c.official.map((o) => o.folder)).toEqual(['Sketches', 'props']);
    expect(markOfficial(c, '  ', [])).toBe(c);
  });
});

describe('the import queue', () => {
  let n = 0;
  const id = () => `f${++n}`;
  const files = [{ name: 'a.png', size: 10 }, { name: 'b.fbx', size: 20 }, { name: 'a.png', size: 10 }];

  it('goes one file at a time, and a failure waits for its own retry under the same id', () => {
    n = 0;
    let q: Job[] = enqueue([], files, 'Props', id);
    expect(q.map((j) => [j.name, j.fileId, j.folder])).toEqual([['a.png', 'f1', 'Props'], ['b.fbx', 'f2', 'Props']]);
    // The same file into another folder is another job.
    q = enqueue(q, [files[0]!], null, id);
    expect(q).toHaveLength(3);
    const first = nextJob(q)!;
    q = started(q, first.key);
    expect(nextJob(q)).toBeNull();
    q = failed(q, first.key, 'HTTP 507');
    expect(q[0]).toMatchObject({ state: 'failed', attempts: 1, error: 'HTTP 507' });
    const second = nextJob(q)!;
    expect(second.name).toBe('b.fbx');
    q = finished(started(q, second.key), second.key);
    q = finished(started(q, 'f3'), 'f3');
    expect(nextJob(q)).toBeNull();
    expect(summaryText(q)).toBe('2 of 3 imported · 1 failed');
    q = retry(q, first.key);
    expect(q[0]).toMatchObject({ state: 'waiting', fileId: 'f1', error: '' });
    expect(summaryText(q)).toBe('2 of 3 imported · 1 to go');
    q = started(q, first.key);
    expect(q[0]!.attempts).toBe(2);
    // A finished file is not moved back by a late failure.
    q = failed(finished(q, first.key), first.key, 'late');
    expect(q[0]!.state).toBe('done');
    expect(clearFinished(q)).toEqual([]);
  });

  it('does not queue a file again while it is waiting, but does once it failed', () => {
    n = 0;
    let q = enqueue([], [files[0]!], null, id);
    q = enqueue(q, [files[0]!], null, id);
    expect(q).toHaveLength(1);
    q = failed(started(q, 'f1'), 'f1', 'x');
    q = enqueue(q, [files[0]!], null, id);
    expect(q.map((j) => j.state)).toEqual(['failed', 'waiting']);
    expect(retry(q).map((j) => j.state)).toEqual(['waiting', 'waiting']);
  });

  it('places imported assets in their folder unless the server names one', () => {
    const placed = readPlacements([{ id: 'a1', body: { folder: 'Props' } }, { id: 'a2', body: { folder: '' } }, { id: 'a3', body: { folder: 'X' } }, { body: {} }]);
    expect([...placed]).toEqual([['a1', 'Props'], ['a3', 'X']]);
    const assets = placeAssets(readAssets([{ id: 'a1', name: 'a.png' }, { id: 'a3', name: 'c.png', meta: { collection: 'Own' } }]), placed);
    expect(assets.map((a) => a.collection)).toEqual(['Props', 'Own']);
  });
});

describe('the vault page with official folders and a batch import', () => {
  const picked = (name: string, text: string) => new File([text], name, { type: 'application/octet-stream' });

  const setUp = (role: { admin: boolean; user: string }, upload: (...a: unknown[]) => Promise<unknown>) => {
    const put = vi.fn(async () => ({}));
    const setConfig = vi.fn(async () => true);
    installTestSdk({
      caps: {
        serverFiles: {
          list: async () => ({ files: [] }), upload, remove: async () => null,
          getConfig: async () => ({ keepVersions: 5, officialFolders: [{ folder: 'Final', publishers: ['ana'] }] }), setConfig,
        },
        serverData: { list: async () => [], put },
        data: { useStore: () => ({ docs: [], mutateLocal: () => {} }), put: async () => null },
        notify: { on: () => () => {} },
        bridge: {},
      },
      extra: { hasDataServer: () => true, session: { take: () => undefined }, isNovraAdmin: () => role.admin, currentUser: () => role.user },
    });
    return { put, setConfig };
  };

  it('imports many files into a folder, shows each one failing or done, and retries the failed one', async () => {
    let failNext = true;
    const upload = vi.fn(async (_c: unknown, _coll: unknown, _id: unknown, _b: unknown, name: unknown) => {
      if (name === 'b.fbx' && failNext) { failNext = false; throw new Error('Storage is full'); }
      return {};
    });
    const { put } = setUp({ admin: false, user: 'ana' }, upload);
    render(<vault.Detail />);
    fireEvent.click(await screen.findByRole('button', { name: 'Final, official folder' }));
    const input = screen.getByLabelText('Import files');
    fireEvent.change(input, { target: { files: [picked('a.png', 'aaa'), picked('b.fbx', 'bbbb'), picked('c.png', 'c')] } });
    const queue = await screen.findByRole('region', { name: 'Import queue' });
    await within(queue).findByText('2 of 3 imported · 1 failed');
    expect(within(queue).getByRole('alert').textContent).toBe('Storage is full');
    const firstId = (upload.mock.calls.find((c) => c[4] === 'b.fbx') as unknown[])[2];
    fireEvent.click(within(queue).getByRole('button', { name: 'Try b.fbx again' }));
    await within(queue).findByText('3 of 3 imported');
    const ids = upload.mock.calls.filter((c) => c[4] === 'b.fbx').map((c) => c[2]);
    expect(ids).toEqual([firstId, firstId]);
    expect(put.mock.calls.map((c) => (c as unknown[]).slice(1, 2).concat([(c as unknown[])[3]]))).toEqual([
      ['placements', { folder: 'Final' }], ['placements', { folder: 'Final' }], ['placements', { folder: 'Final' }],
    ]);
  });

  it('retries only the placement when the file went up but could not be put into its folder', async () => {
    const upload = vi.fn(async () => ({}));
    const { put } = setUp({ admin: false, user: 'ana' }, upload);
    put.mockRejectedValueOnce(new Error('HTTP 503'));
    render(<vault.Detail />);
    fireEvent.click(await screen.findByRole('button', { name: 'Final, official folder' }));
    fireEvent.change(screen.getByLabelText('Import files'), { target: { files: [picked('a.png', 'aaa')] } });
    const queue = await screen.findByRole('region', { name: 'Import queue' });
    await within(queue).findByText('0 of 1 imported · 1 failed');
    fireEvent.click(within(queue).getByRole('button', { name: 'Try a.png again' }));
    await within(queue).findByText('1 of 1 imported');
    expect(upload).toHaveBeenCalledTimes(1);
    expect(put).toHaveBeenCalledTimes(2);
  });

  it('keeps people who are not approved from importing into an official folder', async () => {
    setUp({ admin: false, user: 'dan' }, async () => ({}));
    render(<vault.Detail />);
    fireEvent.click(await screen.findByRole('button', { name: 'Final, official folder' }));
    expect((screen.getByRole('button', { name: 'Import into Final…' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Final is an official folder: only its approved publishers add to it.')).toBeTruthy();
    expect(screen.queryByRole('region', { name: 'Official folders' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'All assets' }));
    expect(screen.getByLabelText('Import files')).toBeTruthy();
  });

  it('lets an administrator mark a folder official, keeping the other settings', async () => {
    const { setConfig } = setUp({ admin: true, user: 'root' }, async () => ({}));
    render(<vault.Detail />);
    const panel = await screen.findByRole('region', { name: 'Official folders' });
    await within(panel).findByText('Final');
    fireEvent.change(within(panel).getByLabelText('Folder to mark official'), { target: { value: 'Props' } });
    fireEvent.change(within(panel).getByLabelText('Approved publishers'), { target: { value: 'ben, cai' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Mark official' }));
    await within(panel).findByText('Props is official now.');
    expect(setConfig).toHaveBeenCalledWith('vault', {
      keepVersions: 5, officialFolders: [{ folder: 'Final', publishers: ['ana'] }, { folder: 'Props', publishers: ['ben', 'cai'] }],
    });
    setConfig.mockResolvedValueOnce(false);
    fireEvent.click(within(panel).getByRole('button', { name: 'Unmark Final' }));
    await waitFor(() => expect(within(panel).getByRole('alert').textContent).toContain("Couldn't save the official folders"));
  });
});
