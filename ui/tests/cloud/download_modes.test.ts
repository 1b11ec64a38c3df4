import { describe, expect, it } from 'vitest';
import {
  CANCELLED, downloadModeOf, downloadStored, nextDownloadId, type DownloadDeps, type StoredFile,
} from '../../src/cloud/download_modes';

const file: StoredFile = {
  orgId: 'org', bucket: 'plugin-files', path: 'org/ab/cd', sha256: 'ab'.repeat(32), size: 42, name: 'sheet.pdf',
  mime: 'application/octet-stream',
};

function program(toDisk: DownloadDeps['toDisk']) {
  const calls: Array<[string, unknown]> = [];
  const deps: DownloadDeps = {
    streamUrl: async (a) => { calls.push(['stream', a]); return 'novra-file://localhost/t0k3n'; },
    toDisk: async (a, p) => { calls.push(['toDisk', a]); return toDisk(a, p); },
    cancel: async (a) => { calls.push(['cancel', a]); },
    openPath: async (p) => { calls.push(['open', p]); },
    revealPath: async (p) => { calls.push(['reveal', p]); },
  };
  return { deps, calls };
}

describe('download modes', () => {
  it.each([
    [{ mode: 'stream' }, 'stream'],
    [{ mode: 'save' }, 'save'],
    [{ mode: 'open' }, 'open'],
    [{ mode: 'play' }, null],
    [{}, null],
    [undefined, null],
    ['stream', null],
  ])('options %j choose %s', (options, mode) => {
    expect(downloadModeOf(options)).toBe(mode);
  });

  it('names each download afresh from the time and a running number', () => {
    const a = nextDownloadId(1_700_000_000_000);
    const b = nextDownloadId(1_700_000_000_000);
    expect(a).toMatch(/^dl-loyw3v28-\d+$/);
    expect(Number(b.split('-')[2])).toBe(Number(a.split('-')[2]) + 1);
  });

  it('streams from the address the program hands out', async () => {
    const p = program(async () => null);
    expect(await downloadStored(file, 'stream', {}, p.deps)).toEqual({
      url: 'novra-file://localhost/t0k3n', name: 'sheet.pdf', mime: 'application/octet-stream', size: 42,
    });
    expect(p.calls).toEqual([['stream', {
      orgId: 'org', bucket: 'plugin-files', path: 'org/ab/cd', sha256: 'ab'.repeat(32), size: 42, mime: 'application/octet-stream',
    }]]);
  });

  it.each([
    ['save', {}, '/home/ana/Downloads/sheet.pdf', { open: false, ask: true }, true],
    ['save', { ask: false }, '/home/ana/Downloads/sheet.pdf', { open: false, ask: false }, true],
    ['open', {}, '/tmp/open/sheet.pdf', { open: true, ask: true }, true],
    ['save', {}, null, { open: false, ask: true }, null],
    ['open', {}, null, { open: true, ask: true }, { path: null }],
  ] as const)('%s with %j answered %s', async (mode, options, saved, sent, want) => {
    const p = program(async () => saved);
    const got = await downloadStored(file, mode, options, p.deps);
    const args = p.calls[0]![1] as Record<string, unknown>;
    expect(args).toMatchObject({ ...sent, orgId: 'org', bucket: 'plugin-files', name: 'sheet.pdf', size: 42 });
    expect(String(args.id)).toMatch(/^dl-[0-9a-z]+-\d+$/);
    if (want !== true) {
      expect(got).toEqual(want);
      return;
    }
    const answer = got as { path: string; open: () => Promise<unknown>; reveal: () => Promise<unknown> };
    expect(answer.path).toBe(saved);
    await answer.open();
    await answer.reveal();
    expect(p.calls.slice(1)).toEqual([['open', saved], ['reveal', saved]]);
  });

  it('asks the program to stop when the caller cancels, and reports the cancellation', async () => {
    const abort = new AbortController();
    let fail: (e: Error) => void = () => {};
    const p = program(() => new Promise((_, reject) => { fail = reject; }));
    const running = downloadStored(file, 'save', { signal: abort.signal }, p.deps);
    await new Promise((r) => setTimeout(r, 0));
    abort.abort();
    fail(new Error('cloud:cancelled: stopped'));
    await expect(running).rejects.toThrow(CANCELLED);
    const id = (p.calls[0]![1] as { id: string }).id;
    expect(p.calls[1]).toEqual(['cancel', { id }]);

    const q = program(async () => { throw new Error('cloud:cancelled: by the program'); });
    await expect(downloadStored(file, 'open', {}, q.deps)).rejects.toThrow(CANCELLED);
    const r = program(async () => { throw new Error('storage:500: broken'); });
    await expect(downloadStored(file, 'open', {}, r.deps)).rejects.toThrow('storage:500: broken');
  });
});
