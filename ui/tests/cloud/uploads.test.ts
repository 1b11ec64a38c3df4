import { afterEach, describe, expect, it } from 'vitest';
import { RESUME_KEY, SMALL_LIMIT, uploadToBucket, type UploadDeps } from '../../src/cloud/uploads';

afterEach(() => localStorage.clear());

function storage(over: Partial<UploadDeps> = {}, t0 = 1_000_000) {
  const calls: string[] = [];
  let stored = 0;
  let t = t0;
  const deps: UploadDeps = {
    small: async (bytes) => { calls.push(`small ${bytes.byteLength}`); return { sha256: 'x', size: bytes.byteLength, path: 'p' }; },
    create: async () => { calls.push('create'); return { url: 'tus://new', path: 'org/file' }; },
    offset: async (a) => { calls.push(`offset ${String(a.url)}`); return stored; },
    chunk: async (bytes, p) => { calls.push(`chunk ${p.offset}`); stored = p.offset + bytes.byteLength; return stored; },
    sha256: async () => 'ab'.repeat(32),
    now: () => t,
    sleep: async (ms) => { t += ms; },
    online: async () => {},
    ...over,
  };
  return { deps, calls, setStored: (n: number) => { stored = n; } };
}

const bytes = (n: number) => new Uint8Array(n);
const key = (size: number) => `org|plugin-files|demo|${'ab'.repeat(32)}|${size}`;

describe('uploads to a bucket', () => {
  it.each([
    [SMALL_LIMIT, ['small 6291456']],
    [SMALL_LIMIT + 1, ['create', 'chunk 0', 'chunk 6291456']],
  ])('%i bytes take the path %j', async (size, want) => {
    const s = storage();
    const got = await uploadToBucket({ orgId: 'org', bucket: 'plugin-files', pluginId: 'demo', bytes: bytes(size) }, s.deps);
    expect(s.calls).toEqual(want);
    if (size > SMALL_LIMIT) {
      expect(got).toEqual({ sha256: 'ab'.repeat(32), size, path: 'org/file' });
      expect(JSON.parse(localStorage.getItem(RESUME_KEY)!)).toEqual({});
    }
  });

  it('resumes a live session from its offset and ignores one 23 hours old', async () => {
    const size = SMALL_LIMIT + 10;
    const now = 100 * 3_600_000;
    localStorage.setItem(RESUME_KEY, JSON.stringify({ [key(size)]: { url: 'tus://held', path: 'org/held', created: now - 3_600_000 } }));
    const live = storage({}, now);
    live.setStored(SMALL_LIMIT);
    await uploadToBucket({ orgId: 'org', bucket: 'plugin-files', pluginId: 'demo', bytes: bytes(size) }, live.deps);
    expect(live.calls).toEqual(['offset tus://held', `chunk ${SMALL_LIMIT}`]);

    localStorage.setItem(RESUME_KEY, JSON.stringify({ [key(size)]: { url: 'tus://old', path: 'org/old', created: now - 23 * 3_600_000 } }));
    const old = storage({}, now);
    await uploadToBucket({ orgId: 'org', bucket: 'plugin-files', pluginId: 'demo', bytes: bytes(size) }, old.deps);
    expect(old.calls[0]).toBe('create');
  });

  it('starts a new session when a resumed one is gone, and retries a storage hiccup', async () => {
    const size = SMALL_LIMIT + 10;
    localStorage.setItem(RESUME_KEY, JSON.stringify({ [key(size)]: { url: 'tus://gone', path: 'x', created: 1_000_000 } }));
    let hiccup = true;
    const s = storage({
      offset: async (a) => { if (a.url === 'tus://gone') throw new Error('storage:404: no such upload'); return 0; },
    });
    const chunk = s.deps.chunk;
    s.deps.chunk = async (b, p) => {
      if (hiccup) { hiccup = false; throw new Error('storage:503: busy'); }
      return chunk(b, p);
    };
    const got = await uploadToBucket({ orgId: 'org', bucket: 'plugin-files', pluginId: 'demo', bytes: bytes(size) }, s.deps);
    expect(got.path).toBe('org/file');
    expect(s.calls.filter((c) => c === 'create')).toHaveLength(1);
  });

  it.each([
    [0, 'flow-files', 'empty upload body'],
    [3 * 1024 ** 3 + 1, 'flow-files', `file too large: ${3 * 1024 ** 3 + 1} bytes (cap ${3 * 1024 ** 3})`],
    [2 * 1024 ** 3 + 1, 'plugin-files', `file too large: ${2 * 1024 ** 3 + 1} bytes (cap ${2 * 1024 ** 3})`],
  ] as const)('%i bytes to %s fail with %s', async (size, bucket, message) => {
    const fake = { byteLength: size, subarray: () => new Uint8Array() } as unknown as Uint8Array;
    await expect(uploadToBucket({ orgId: 'org', bucket, bytes: fake }, storage().deps)).rejects.toThrow(message);
  });

  it('gives up on a failure that is not worth repeating', async () => {
    const s = storage({ create: async () => { throw new Error('storage:400: bad request'); } });
    await expect(uploadToBucket({ orgId: 'org', bucket: 'plugin-files', bytes: bytes(SMALL_LIMIT + 1) }, s.deps)).rejects.toThrow('storage:400');
  });
});
