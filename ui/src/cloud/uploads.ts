// Moving bytes into the cloud's storage buckets: small files in one call,
// larger ones as resumable uploads whose sessions survive a reload for a
// day, with back-off while storage or the network falters.
import { api, type ArgsOf } from '../engine/api';
import { readJson, writeKey } from '../storage/local_store';
import { failureText } from './retry';

export const RESUME_KEY = 'novra.uploads.v1';
export const SMALL_LIMIT = 6 * 1024 * 1024;
export const CHUNK = 6 * 1024 * 1024;
const DAY_MS = 23 * 3_600_000;
const STALL_MS = 10 * 60_000;
const GIB = 1024 * 1024 * 1024;

export type Bucket = 'org-assets' | 'plugin-blobs' | 'flow-files' | 'plugin-files';

export function bucketLimit(bucket: Bucket): number {
  return bucket === 'flow-files' ? 3 * GIB : 2 * GIB;
}

export interface StoredFile {
  sha256: string;
  size: number;
  path: string;
}

interface Session {
  url: string;
  path: string;
  created: number;
}

export interface UploadDeps {
  small: (bytes: Uint8Array, p: { orgId: string; bucket: string; pluginId?: string | null }) => Promise<unknown>;
  create: (args: ArgsOf<'cloud_upload_create'>) => Promise<unknown>;
  offset: (args: ArgsOf<'cloud_upload_offset'>) => Promise<unknown>;
  chunk: (bytes: Uint8Array, p: { url: string; offset: number }) => Promise<unknown>;
  sha256: (bytes: Uint8Array) => Promise<string>;
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  online: () => Promise<void>;
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes as BufferSource);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export const realUploadDeps: UploadDeps = {
  small: (bytes, p) => api.cloud.uploadSmall(bytes, p),
  create: (args) => api.cloud.uploadCreate(args),
  offset: (args) => api.cloud.uploadOffset(args),
  chunk: (bytes, p) => api.cloud.uploadChunk(bytes, p),
  sha256: sha256Hex,
  now: () => Date.now(),
  sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  online: () => (typeof navigator === 'undefined' || navigator.onLine
    ? Promise.resolve()
    : new Promise((r) => window.addEventListener('online', () => r(), { once: true }))),
};

function sessions(now: number): Record<string, Session> {
  const held = readJson<Record<string, Session>>(RESUME_KEY, {});
  const out: Record<string, Session> = {};
  for (const [k, v] of Object.entries(held && typeof held === 'object' ? held : {})) {
    if (v && typeof v.url === 'string' && typeof v.created === 'number' && now - v.created < DAY_MS) out[k] = v;
  }
  return out;
}

function storeSession(key: string, session: Session | null, now: number): void {
  const all = sessions(now);
  if (session) all[key] = session;
  else delete all[key];
  writeKey(RESUME_KEY, JSON.stringify(all));
}

export class UploadCancelled extends Error {
  constructor() {
    super('cloud:upload_cancelled: the upload was cancelled');
  }
}

function retryable(failure: unknown): boolean {
  const text = failureText(failure);
  if (text.startsWith('cloud:network:') || failure instanceof TypeError) return true;
  const storage = /^storage:(\d+):/.exec(text);
  if (!storage) return false;
  const status = Number(storage[1]);
  return [409, 423, 429, 460].includes(status) || status >= 500;
}

const storageStatus = (failure: unknown): number | null => {
  const m = /^storage:(\d+):/.exec(failureText(failure));
  return m ? Number(m[1]) : null;
};

export interface UploadRequest {
  orgId: string;
  bucket: Bucket;
  pluginId?: string | null;
  bytes: Uint8Array;
  sha256?: string;
  signal?: AbortSignal;
  onProgress?: (sent: number, total: number) => void;
}

export async function uploadToBucket(req: UploadRequest, deps: UploadDeps = realUploadDeps): Promise<StoredFile> {
  const size = req.bytes.byteLength;
  const limit = bucketLimit(req.bucket);
  if (size === 0) throw new Error('empty upload body');
  if (size > limit) throw new Error(`file too large: ${size} bytes (cap ${limit})`);
  const cancelled = () => req.signal?.aborted === true;
  if (cancelled()) throw new UploadCancelled();
  if (size <= SMALL_LIMIT) {
    return (await deps.small(req.bytes, { orgId: req.orgId, bucket: req.bucket, pluginId: req.pluginId ?? null })) as StoredFile;
  }
  const sha256 = (req.sha256 ?? (await deps.sha256(req.bytes))).toLowerCase();
  const key = `${req.orgId}|${req.bucket}|${req.pluginId ?? ''}|${sha256}|${size}`;
  const base = { orgId: req.orgId, bucket: req.bucket, pluginId: req.pluginId ?? null, sha256, size };
  let session: Session | null = sessions(deps.now())[key] ?? null;
  let doubt = session !== null;
  let offset = 0;
  let lastProgress = deps.now();
  let errors = 0;
  for (;;) {
    if (cancelled()) throw new UploadCancelled();
    try {
      if (!session) {
        const made = (await deps.create(base)) as { url?: unknown; path?: unknown } | null;
        if (!made || typeof made.url !== 'string') {
          return { sha256, size, path: typeof made?.path === 'string' ? made.path : '' };
        }
        session = { url: made.url, path: typeof made.path === 'string' ? made.path : '', created: deps.now() };
        storeSession(key, session, deps.now());
        offset = 0;
        doubt = false;
      }
      if (doubt) {
        offset = Number(await deps.offset({ ...base, url: session.url }));
        doubt = false;
      }
      req.onProgress?.(offset, size);
      if (offset >= size) {
        storeSession(key, null, deps.now());
        return { sha256, size, path: session.path };
      }
      const next = Number(await deps.chunk(req.bytes.subarray(offset, Math.min(size, offset + CHUNK)), { url: session.url, offset }));
      if (next > offset) {
        lastProgress = deps.now();
        errors = 0;
      }
      offset = next;
    } catch (failure) {
      if (cancelled()) throw new UploadCancelled();
      const status = storageStatus(failure);
      if (doubt && session && (status === 403 || status === 404 || status === 410)) {
        storeSession(key, null, deps.now());
        session = null;
        continue;
      }
      if (failureText(failure).includes('do not match the file\u2019s hash') || failureText(failure).includes("do not match the file's hash")) {
        storeSession(key, null, deps.now());
        session = null;
      }
      if (!retryable(failure) || deps.now() - lastProgress > STALL_MS) throw failure;
      await deps.online();
      await deps.sleep(Math.min(30_000, 1000 * 2 ** errors));
      errors++;
      doubt = session !== null;
    }
  }
}
