// The three ways a stored cloud file reaches the user without being loaded
// whole into the page: played from a local stream address, saved to disk, or
// saved and opened with the desktop's program for it.
import { api, type ArgsOf } from '../engine/api';
import { failureText } from './retry';

export type DownloadMode = 'stream' | 'save' | 'open';

export interface DownloadOptions {
  mode?: DownloadMode | string | null;
  // false saves straight into the Downloads folder without the save dialog
  ask?: boolean;
  onProgress?: (received: number, total: number) => void;
  // aborting asks the program to stop the transfer
  signal?: AbortSignal;
}

export interface StoredFile {
  orgId: string;
  bucket: 'flow-files' | 'plugin-files';
  path: string;
  sha256: string;
  size: number;
  name: string;
  mime: string;
}

export interface StreamAnswer {
  url: string;
  name: string;
  mime: string;
  size: number;
}

export interface SavedAnswer {
  path: string | null;
  open?: () => Promise<unknown>;
  reveal?: () => Promise<unknown>;
}

export const LOAD_LIMIT = 52_428_800;
export const CANCELLED = 'The download was cancelled.';

export function tooLarge(size: number): Error {
  return new Error(`file:too_large: this file is ${size} bytes; files over ${LOAD_LIMIT} bytes are played, saved or opened (download mode "stream" | "save" | "open"), never loaded whole`);
}

// The mode a caller asked for, or none for a plain load of the bytes.
export function downloadModeOf(options: unknown): DownloadMode | null {
  const mode = options && typeof options === 'object' ? (options as { mode?: unknown }).mode : undefined;
  return mode === 'stream' || mode === 'save' || mode === 'open' ? mode : null;
}

export class DownloadCancelled extends Error {
  constructor() {
    super(CANCELLED);
    this.name = 'DownloadCancelled';
  }
}

let counter = 0;
export function nextDownloadId(now: number = Date.now()): string {
  counter += 1;
  return `dl-${now.toString(36)}-${counter}`;
}

export interface DownloadDeps {
  streamUrl: (args: ArgsOf<'cloud_file_stream_url'>) => Promise<unknown>;
  toDisk: (args: Parameters<typeof api.cloud.fileToDisk>[0], onProgress?: (received: number, total: number) => void) => Promise<unknown>;
  cancel: (args: { id: string }) => Promise<unknown>;
  openPath: (path: string) => Promise<unknown>;
  revealPath: (path: string) => Promise<unknown>;
}

const realDeps: DownloadDeps = {
  streamUrl: (args) => api.cloud.fileUrl(args),
  toDisk: (args, onProgress) => api.cloud.fileToDisk(args, onProgress),
  cancel: (args) => api.cloud.fileToDiskCancel(args),
  openPath: (path) => api.opener.open({ path }),
  revealPath: (path) => api.opener.reveal({ path }),
};

export async function downloadStored(file: StoredFile, mode: DownloadMode, options: DownloadOptions = {},
  deps: DownloadDeps = realDeps): Promise<StreamAnswer | SavedAnswer | null> {
  if (mode === 'stream') {
    const url = await deps.streamUrl({
      orgId: file.orgId, bucket: file.bucket, path: file.path, sha256: file.sha256, size: file.size, mime: file.mime,
    });
    return { url: String(url), name: file.name, mime: file.mime, size: file.size };
  }
  const id = nextDownloadId();
  const signal = options.signal;
  const onAbort = () => void deps.cancel({ id }).catch(() => {});
  if (signal?.aborted) throw new DownloadCancelled();
  signal?.addEventListener('abort', onAbort, { once: true });
  try {
    const saved = await deps.toDisk({
      id, orgId: file.orgId, bucket: file.bucket, path: file.path, sha256: file.sha256, size: file.size,
      name: file.name, open: mode === 'open', ask: options.ask !== false,
    }, options.onProgress);
    if (typeof saved !== 'string' || saved === '') return mode === 'open' ? { path: null } : null;
    return { path: saved, open: () => deps.openPath(saved), reveal: () => deps.revealPath(saved) };
  } catch (failure) {
    if (signal?.aborted || failureText(failure).startsWith('cloud:cancelled')) throw new DownloadCancelled();
    throw failure;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
