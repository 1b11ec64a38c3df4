// Downloads of the flow chip's files. From a team server the bytes come
// back in the answer; in the cloud the answer names a stored file in the
// "flow-files" bucket, which is then streamed, saved, opened, or loaded
// through the page's file cache.
import { api } from '../engine/api';
import { cloudClient } from '../cloud/cloud_client';
import { cacheKey, fileCache } from '../cloud/file_cache';
import { downloadModeOf, downloadStored, LOAD_LIMIT, tooLarge, type DownloadOptions } from '../cloud/download_modes';
import { buildEnvelope } from '../cloud/envelope';
import { isEnvelopeReply } from '../cloud/retry';
import { cloudSession } from '../session/cloud_session';
import { fromEnvelope } from './cloud_errors';
import { rawRequest } from './http_core';

const OBJECT_URL_LIFE_MS = 60_000;

interface FlowStorage {
  bucket: string;
  path: string;
  sha256: string;
  size?: number;
  name?: string;
  mime?: string;
  transform?: { width?: unknown };
}

// The stored file a cloud reply names, or none when it names none.
export function storedFlowFile(reply: unknown): FlowStorage | null {
  if (!isEnvelopeReply(reply) || reply.status !== 200) return null;
  const storage = (reply.body as { storage?: unknown } | null)?.storage as Partial<FlowStorage> | undefined;
  if (!storage || typeof storage !== 'object' || typeof storage.sha256 !== 'string' || storage.bucket !== 'flow-files') return null;
  if (typeof storage.path !== 'string') return null;
  return storage as FlowStorage;
}

// The resize a stored file asks for: a positive whole number of pixels.
export function flowWidth(storage: FlowStorage): number | null {
  const w = storage.transform?.width;
  return typeof w === 'number' && Number.isInteger(w) && w > 0 ? w : null;
}

// Bytes handed to the user through a short-lived object address.
export function handOver(bytes: Uint8Array, name: string, mime: string, mode: 'stream' | 'open' | 'save') {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: mime }));
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFE_MS);
  if (mode === 'stream') return { url, name, mime, size: bytes.byteLength };
  if (mode === 'open') {
    window.open(url, '_blank');
    return undefined;
  }
  const a = document.createElement('a');
  a.href = url;
  a.download = name || 'download';
  a.click();
  return undefined;
}

export async function teamFlowDownload(path: string, options?: DownloadOptions & { name?: string }) {
  const r = await rawRequest('team', path);
  const bytes = new Uint8Array(await r.arrayBuffer());
  const mode = downloadModeOf(options);
  if (!mode) return bytes;
  const mime = r.headers.get('content-type') ?? 'application/octet-stream';
  return handOver(bytes, options?.name ?? 'download', mime, mode);
}

export async function cloudFlowDownload(path: string, options?: DownloadOptions & { name?: string }) {
  const reply = await cloudClient.companyCall('flow_http', { ...buildEnvelope('GET', path, undefined, {}, '/v1/flow') });
  const storage = storedFlowFile(reply);
  if (!storage) {
    const body = fromEnvelope(reply);
    return new TextEncoder().encode(body === undefined ? '' : JSON.stringify(body));
  }
  const orgId = cloudSession.state.get().activeOrgId ?? '';
  const mime = typeof storage.mime === 'string' && storage.mime ? storage.mime : 'application/octet-stream';
  const size = Number(storage.size ?? 0);
  const mode = downloadModeOf(options);
  if (mode) {
    return downloadStored({
      orgId, bucket: 'flow-files', path: storage.path, sha256: storage.sha256, size,
      name: storage.name || options?.name || 'download', mime,
    }, mode, options);
  }
  const width = flowWidth(storage);
  if (width === null && size > LOAD_LIMIT) throw tooLarge(size);
  return fileCache.load({
    key: cacheKey(storage.sha256, width),
    mime,
    keepDocuments: true,
    fetch: () => cloudClient.download('flow-files', () => api.cloud.flowFileDownload({
      orgId, path: storage.path, sha256: storage.sha256, ...(width !== null ? { transform: { width } } : {}),
    })),
  });
}
