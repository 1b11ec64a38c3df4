import { describe, expect, it } from 'vitest';
import {
  cacheKey, ENTRY_LIMIT, FileCache, STALE_MS, storable, sweepVictims, TOUCH_AFTER_MS, type CacheMeta, type CacheStore,
} from '../../src/cloud/file_cache';
import { Limiter } from '../../src/cloud/limiter';

const MIB = 1024 * 1024;
const DAY = 24 * 3_600_000;

// The two object stores in memory; `log` records what the cache did to them.
function memoryStore() {
  const meta = new Map<string, CacheMeta>();
  const bytes = new Map<string, Uint8Array>();
  const log: string[] = [];
  const store: CacheStore = {
    meta: async (k) => meta.get(k),
    bytes: async (k) => bytes.get(k),
    allMeta: async () => [...meta.values()],
    put: async (m, b) => { log.push(`put ${m.key}`); meta.set(m.key, m); bytes.set(m.key, b); },
    touch: async (m) => { log.push(`touch ${m.key}`); meta.set(m.key, m); },
    remove: async (k) => { log.push(`remove ${k}`); meta.delete(k); bytes.delete(k); },
    clear: async () => { meta.clear(); bytes.clear(); },
  };
  return { store, meta, bytes, log };
}

function cacheOver(mem: ReturnType<typeof memoryStore>, clock = { t: 100 * DAY }, signedIn = true) {
  return new FileCache({ store: async () => mem.store, now: () => clock.t, signedIn: () => signedIn });
}

const rec = (key: string, size: number, usedAt: number): CacheMeta => ({ key, size, mime: 'image/png', savedAt: usedAt, usedAt });

describe('the file cache', () => {
  it.each([
    ['ABCDEF', undefined, 'abcdef'],
    ['ABCDEF', 256, 'abcdef@256'],
    ['abcdef', 0, 'abcdef'],
    ['abcdef', 12.5, 'abcdef'],
  ])('keys %s at width %s as %s', (sha, width, key) => {
    expect(cacheKey(sha, width)).toBe(key);
  });

  it.each([
    ['image/png', 10, false, true],
    ['IMAGE/JPEG', 10, false, true],
    ['application/pdf', 10, false, false],
    ['application/pdf', 10, true, true],
    ['text/plain', 10, true, false],
    ['image/png', 0, false, false],
    ['image/png', ENTRY_LIMIT, false, true],
    ['image/png', ENTRY_LIMIT + 1, false, false],
  ])('stores %s of %i bytes (documents kept: %s): %s', (mime, size, docs, want) => {
    expect(storable(mime, size, docs)).toBe(want);
  });

  it.each([
    ['nothing under the limit', [rec('a', 100 * MIB, 0), rec('b', 200 * MIB, 0)], []],
    ['records unused for more than 30 days', [rec('old', 1, -1), rec('new', 1, 0)], ['old']],
    ['the least recently used until 90 % is left', [rec('c', 100 * MIB, 3), rec('a', 100 * MIB, 1), rec('b', 101 * MIB, 2)], ['a']],
    ['several when one is not enough', [rec('a', 20 * MIB, 1), rec('b', 20 * MIB, 2), rec('c', 270 * MIB, 3)], ['a', 'b']],
  ])('a sweep deletes %s', (_name, records, victims) => {
    const now = STALE_MS;
    expect(sweepVictims(records.map((r) => ({ ...r, usedAt: r.usedAt + (r.usedAt < 0 ? 0 : now) })), now)).toEqual(victims);
  });

  it('reads a hit, refreshes a use older than an hour and drops stale or broken records', async () => {
    const mem = memoryStore();
    const clock = { t: 100 * DAY };
    const cache = cacheOver(mem, clock);
    mem.meta.set('fresh', rec('fresh', 3, clock.t - 60_000));
    mem.bytes.set('fresh', Uint8Array.of(1, 2, 3));
    mem.meta.set('hour', rec('hour', 1, clock.t - TOUCH_AFTER_MS - 1));
    mem.bytes.set('hour', Uint8Array.of(9));
    mem.meta.set('nobytes', rec('nobytes', 1, clock.t));
    expect(await cache.read('fresh')).toEqual(Uint8Array.of(1, 2, 3));
    expect(await cache.read('hour')).toEqual(Uint8Array.of(9));
    expect(mem.meta.get('hour')!.usedAt).toBe(clock.t);
    expect(await cache.read('nobytes')).toBeNull();
    expect(mem.meta.has('nobytes')).toBe(false);
    clock.t += STALE_MS + 1;
    expect(await cache.read('fresh')).toBeNull();
    expect(mem.meta.has('fresh')).toBe(false);
    expect(mem.log.filter((l) => l.startsWith('touch'))).toEqual(['touch hour']);
  });

  it('sweeps on the first read of the page and after a write that passes the total', async () => {
    const mem = memoryStore();
    const clock = { t: 100 * DAY };
    mem.meta.set('stale', rec('stale', 1, clock.t - STALE_MS - 1));
    mem.bytes.set('stale', Uint8Array.of(1));
    const cache = cacheOver(mem, clock);
    await cache.read('missing');
    expect(mem.meta.has('stale')).toBe(false);
    for (let i = 0; i < 6; i++) mem.meta.set(`m${i}`, rec(`m${i}`, 50 * MIB, clock.t - (10 - i) * 1000));
    await cache.write('last', new Uint8Array(2 * MIB), 'image/webp');
    expect([...mem.meta.keys()].sort()).toEqual(['last', 'm1', 'm2', 'm3', 'm4', 'm5']);
  });

  it('keeps nothing while signed out, and never reports a failing database', async () => {
    const mem = memoryStore();
    const out = cacheOver(mem, undefined, false);
    await out.write('k', Uint8Array.of(1), 'image/png');
    expect(mem.meta.size).toBe(0);
    const broken = new FileCache({ store: async () => { throw new Error('quota'); }, now: () => 0, signedIn: () => true });
    expect(await broken.read('k')).toBeNull();
    await expect(broken.write('k', Uint8Array.of(1), 'image/png')).resolves.toBeUndefined();
  });

  it('shares one fetch between loads of a key, and serves the next load from the store', async () => {
    const mem = memoryStore();
    const cache = cacheOver(mem);
    let fetches = 0;
    const fetch = async () => { fetches++; await new Promise((r) => setTimeout(r, 5)); return Uint8Array.of(7, 7); };
    const [a, b] = await Promise.all([
      cache.load({ key: 'img', mime: 'image/png', fetch }),
      cache.load({ key: 'img', mime: 'image/png', fetch }),
    ]);
    expect(a).toEqual(Uint8Array.of(7, 7));
    expect(b).toBe(a);
    expect(await cache.load({ key: 'img', mime: 'image/png', fetch })).toEqual(Uint8Array.of(7, 7));
    expect(fetches).toBe(1);
  });
});

describe('the download limiter', () => {
  it('runs six at a time and the rest in the order they came', async () => {
    const limiter = new Limiter(6);
    const started: number[] = [];
    let peak = 0;
    const releases: Array<() => void> = [];
    const runs = Array.from({ length: 9 }, (_, i) => limiter.run(async () => {
      started.push(i);
      peak = Math.max(peak, limiter.active);
      await new Promise<void>((r) => releases.push(r));
      return i;
    }));
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([0, 1, 2, 3, 4, 5]);
    // One finishing task lets exactly one waiter in, even when a new task arrives meanwhile.
    releases.shift()!();
    const late = limiter.run(async () => { started.push(99); return 99; });
    await new Promise((r) => setTimeout(r, 0));
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    while (releases.length) {
      releases.shift()!();
      await new Promise((r) => setTimeout(r, 0));
    }
    expect(await Promise.all(runs)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(await late).toBe(99);
    expect(started.slice(6)).toEqual([6, 7, 8, 99]);
    expect(peak).toBe(6);
  });
});
