// Downloaded cloud files kept in the page's IndexedDB while the cloud
// session is signed in: images (and, for callers that keep them, PDF
// documents) up to 50 MiB each and 300 MiB in all, the least recently used
// going first. The cache is a convenience: every failure of it is a miss.
import { cloudSession } from '../session/cloud_session';
import { Limiter } from './limiter';

export const CACHE_DB = 'novra-file-cache';
export const ENTRY_LIMIT = 50 * 1024 * 1024;
export const TOTAL_LIMIT = 300 * 1024 * 1024;
export const SWEEP_TARGET = 270 * 1024 * 1024;
export const STALE_MS = 30 * 24 * 3_600_000;
export const TOUCH_AFTER_MS = 3_600_000;

export interface CacheMeta {
  key: string;
  size: number;
  mime: string;
  savedAt: number;
  usedAt: number;
}

// The two object stores, "meta" and "bytes", behind a small interface so
// that the rules can be checked without a browser.
export interface CacheStore {
  meta(key: string): Promise<CacheMeta | undefined>;
  bytes(key: string): Promise<Uint8Array | undefined>;
  allMeta(): Promise<CacheMeta[]>;
  put(meta: CacheMeta, bytes: Uint8Array): Promise<void>;
  touch(meta: CacheMeta): Promise<void>;
  remove(key: string): Promise<void>;
  clear(): Promise<void>;
}

// The key of a stored file: its SHA-256 in lower case, and the pixel width
// of a resized image after an "@".
export function cacheKey(sha256: string, width?: number | null): string {
  const hash = sha256.toLowerCase();
  return typeof width === 'number' && Number.isInteger(width) && width > 0 ? `${hash}@${width}` : hash;
}

export function storable(mime: string, size: number, keepDocuments: boolean): boolean {
  if (!(size > 0) || size > ENTRY_LIMIT || size > TOTAL_LIMIT) return false;
  const type = mime.toLowerCase();
  return type.startsWith('image/') || (keepDocuments && type === 'application/pdf');
}

// What a sweep deletes: records unused for more than 30 days, then, when
// the rest is over the total limit, the least recently used until the rest
// fits in 90 % of it.
export function sweepVictims(records: CacheMeta[], now: number): string[] {
  const out: string[] = [];
  const live: CacheMeta[] = [];
  for (const r of records) {
    if (now - r.usedAt > STALE_MS) out.push(r.key);
    else live.push(r);
  }
  let total = live.reduce((n, r) => n + r.size, 0);
  if (total <= TOTAL_LIMIT) return out;
  live.sort((a, b) => a.usedAt - b.usedAt);
  for (const r of live) {
    if (total <= SWEEP_TARGET) break;
    out.push(r.key);
    total -= r.size;
  }
  return out;
}

export interface FileCacheDeps {
  store: () => Promise<CacheStore | null>;
  now: () => number;
  signedIn: () => boolean;
}

export interface LoadRequest {
  key: string;
  mime: string;
  keepDocuments?: boolean;
  fetch: () => Promise<Uint8Array>;
}

export class FileCache {
  private readonly deps: FileCacheDeps;
  private swept = false;
  private readonly loading = new Map<string, Promise<Uint8Array>>();
  // Fetches of stored files, cached or not, run at most six at a time.
  readonly limiter = new Limiter(6);

  constructor(deps: FileCacheDeps) {
    this.deps = deps;
  }

  async read(key: string): Promise<Uint8Array | null> {
    if (!this.deps.signedIn()) return null;
    try {
      const store = await this.deps.store();
      if (!store) return null;
      if (!this.swept) {
        this.swept = true;
        await this.sweepIn(store);
      }
      const meta = await store.meta(key);
      if (!meta) return null;
      const now = this.deps.now();
      if (now - meta.usedAt > STALE_MS) {
        await store.remove(key);
        return null;
      }
      const bytes = await store.bytes(key);
      if (!bytes) {
        await store.remove(key);
        return null;
      }
      if (now - meta.usedAt > TOUCH_AFTER_MS) await store.touch({ ...meta, usedAt: now });
      return bytes;
    } catch {
      return null;
    }
  }

  async write(key: string, bytes: Uint8Array, mime: string, keepDocuments = false): Promise<void> {
    if (!this.deps.signedIn() || !storable(mime, bytes.byteLength, keepDocuments)) return;
    try {
      const store = await this.deps.store();
      if (!store) return;
      const now = this.deps.now();
      await store.put({ key, size: bytes.byteLength, mime, savedAt: now, usedAt: now }, bytes);
      const total = (await store.allMeta()).reduce((n, r) => n + r.size, 0);
      if (total > TOTAL_LIMIT) await this.sweepIn(store);
    } catch {
      // a full or refused database: the file is simply not kept
    }
  }

  async sweep(): Promise<void> {
    try {
      const store = await this.deps.store();
      if (store) await this.sweepIn(store);
    } catch {
      // never reported
    }
  }

  async clear(): Promise<void> {
    try {
      await (await this.deps.store())?.clear();
    } catch {
      // never reported
    }
  }

  // A cached copy, or one fetch (shared by every caller of the same key,
  // queued behind the limiter) whose bytes are then kept.
  load(req: LoadRequest): Promise<Uint8Array> {
    const held = this.loading.get(req.key);
    if (held) return held;
    const run = (async () => {
      const hit = await this.read(req.key);
      if (hit) return hit;
      const bytes = await this.limiter.run(req.fetch);
      await this.write(req.key, bytes, req.mime, req.keepDocuments ?? false);
      return bytes;
    })();
    this.loading.set(req.key, run);
    const forget = () => this.loading.delete(req.key);
    run.then(forget, forget);
    return run;
  }

  private async sweepIn(store: CacheStore): Promise<void> {
    for (const key of sweepVictims(await store.allMeta(), this.deps.now())) await store.remove(key);
  }
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function done(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error);
  });
}

export function openCacheDb(factory: IDBFactory): Promise<IDBDatabase> {
  const open = factory.open(CACHE_DB, 1);
  open.onupgradeneeded = () => {
    const db = open.result;
    if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta', { keyPath: 'key' });
    if (!db.objectStoreNames.contains('bytes')) db.createObjectStore('bytes');
  };
  return request(open);
}

export function indexedDbStore(db: IDBDatabase): CacheStore {
  const both = (mode: IDBTransactionMode) => db.transaction(['meta', 'bytes'], mode);
  return {
    meta: (key) => request(db.transaction('meta').objectStore('meta').get(key)) as Promise<CacheMeta | undefined>,
    bytes: async (key) => {
      const v = await request(db.transaction('bytes').objectStore('bytes').get(key));
      if (v instanceof Uint8Array) return v;
      if (v instanceof ArrayBuffer) return new Uint8Array(v);
      return undefined;
    },
    allMeta: () => request(db.transaction('meta').objectStore('meta').getAll()) as Promise<CacheMeta[]>,
    put: (meta, bytes) => {
      const tx = both('readwrite');
      tx.objectStore('meta').put(meta);
      tx.objectStore('bytes').put(bytes, meta.key);
      return done(tx);
    },
    touch: (meta) => {
      const tx = db.transaction('meta', 'readwrite');
      tx.objectStore('meta').put(meta);
      return done(tx);
    },
    remove: (key) => {
      const tx = both('readwrite');
      tx.objectStore('meta').delete(key);
      tx.objectStore('bytes').delete(key);
      return done(tx);
    },
    clear: () => {
      const tx = both('readwrite');
      tx.objectStore('meta').clear();
      tx.objectStore('bytes').clear();
      return done(tx);
    },
  };
}

let pageStore: Promise<CacheStore | null> | null = null;
function pageCacheStore(): Promise<CacheStore | null> {
  if (!pageStore) {
    const factory = typeof indexedDB === 'undefined' ? null : indexedDB;
    pageStore = factory
      ? openCacheDb(factory).then(indexedDbStore, () => {
        pageStore = null;
        return null;
      })
      : Promise.resolve(null);
  }
  return pageStore;
}

const signedIn = () => cloudSession.state.get().status === 'signedIn';

export const fileCache = new FileCache({ store: pageCacheStore, now: () => Date.now(), signedIn });

// The cache holds files of the signed-in account only: leaving that state
// empties it.
let wasSignedIn = signedIn();
cloudSession.state.subscribe(() => {
  const now = signedIn();
  if (wasSignedIn && !now) void fileCache.clear();
  wasSignedIn = now;
});
