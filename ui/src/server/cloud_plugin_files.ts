// Chip files in cloud mode: registered through the chip-file database
// functions, their bytes stored in the "plugin-files" bucket.
import { api } from '../engine/api';
import { cloudClient } from '../cloud/cloud_client';
import { downloadModeOf, downloadStored, LOAD_LIMIT, tooLarge, type DownloadOptions } from '../cloud/download_modes';
import { fileCache } from '../cloud/file_cache';
import { sha256Hex, uploadToBucket } from '../cloud/uploads';
import { cloudSession } from '../session/cloud_session';
import { toServerError } from './cloud_errors';

const BUCKET = 'plugin-files';

const ids = (chip: string, collection: string, id: string) => ({ p_plugin: chip, p_collection: collection, p_file_id: id });

async function guarded<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw toServerError(e);
  }
}

// An answer that says storage can be swept has that done in the background.
function sweepIfPending<T>(answer: T): T {
  if (!answer || typeof answer !== 'object' || (answer as { gcPending?: unknown }).gcPending !== true) return answer;
  const rest = { ...(answer as Record<string, unknown>) };
  delete rest.gcPending;
  const orgId = cloudSession.state.get().activeOrgId;
  void cloudClient.rpc<{ paths?: unknown }>('pf_gc', { p_org: orgId }).then((r) => {
    const paths = Array.isArray(r?.paths) ? r.paths.filter((p): p is string => typeof p === 'string') : [];
    if (paths.length > 0 && orgId) return api.cloud.pluginFileSweep({ orgId, paths });
    return undefined;
  }).catch(() => {});
  return rest as T;
}

export const cloudPluginFiles = {
  upload: (chip: string, collection: string, id: string, data: Uint8Array, name: string, note = '', baseSha256?: string) =>
    guarded(async () => {
      const orgId = cloudSession.state.get().activeOrgId;
      if (!orgId) throw new Error('cloud:not_signed_in: no Novra Cloud company is active');
      const base = baseSha256 && /^[0-9a-f]{64}$/.test(baseSha256) ? baseSha256 : null;
      const sha256 = await sha256Hex(data);
      const size = data.byteLength;
      const check = await cloudClient.companyCall<{ unchanged?: unknown } | null>('pf_upload_check',
        { ...ids(chip, collection, id), p_size: size, p_sha256: sha256, p_base_sha256: base });
      if (check && check.unchanged === true) return check;
      const stored = await uploadToBucket({ orgId, bucket: 'plugin-files', pluginId: chip, bytes: data, sha256 });
      if (stored.sha256?.toLowerCase() !== sha256 || Number(stored.size) !== size) {
        throw new Error('cloud:upload_mismatch: the stored bytes are not the ones sent');
      }
      return sweepIfPending(await cloudClient.companyCall('pf_register', {
        ...ids(chip, collection, id), p_sha256: sha256, p_size: size, p_name: name, p_note: note || null, p_base_sha256: base,
      }));
    }),
  download: (chip: string, collection: string, id: string, v?: number, options?: DownloadOptions) => guarded(async () => {
    const orgId = cloudSession.state.get().activeOrgId;
    const answer = await cloudClient.companyCall<{ storage?: { path?: string; sha256?: string; size?: number; name?: string } }>(
      'pf_download', { ...ids(chip, collection, id), p_v: v ?? null });
    const storage = answer?.storage;
    if (!storage || typeof storage.path !== 'string') throw new Error('pg:P0002: no such file');
    const mode = downloadModeOf(options);
    if (mode && orgId) {
      return downloadStored({
        orgId, bucket: BUCKET, path: storage.path, sha256: String(storage.sha256 ?? ''), size: Number(storage.size),
        name: typeof storage.name === 'string' && storage.name ? storage.name : id, mime: 'application/octet-stream',
      }, mode, options);
    }
    if (Number(storage.size) > LOAD_LIMIT) throw tooLarge(Number(storage.size));
    if (!orgId) throw new Error('cloud: no active company');
    const path = storage.path;
    const sha256 = String(storage.sha256 ?? '');
    return fileCache.limiter.run(() => cloudClient.download(BUCKET, () => api.cloud.pluginFileDownload({ orgId, path, sha256 })));
  }),
  remove: (chip: string, collection: string, id: string) => guarded(async () => {
    try {
      sweepIfPending(await cloudClient.companyCall('pf_delete', ids(chip, collection, id)));
    } catch (e) {
      if (!String((e as Error)?.message ?? e).startsWith('pg:P0002:')) throw e;
    }
  }),
  setAcl: (chip: string, collection: string, id: string, mode: string) =>
    guarded(() => cloudClient.companyCall('pf_set_acl', { ...ids(chip, collection, id), p_acl: { mode } })),
  setAclSpec: (chip: string, collection: string, id: string, access: Record<string, unknown>) =>
    guarded(() => cloudClient.companyCall('pf_set_acl', { ...ids(chip, collection, id), p_acl: access })),
  list: (chip: string, collection: string) =>
    guarded(() => cloudClient.companyCall('pf_list', { p_plugin: chip, p_collection: collection })),
  versions: (chip: string, collection: string, id: string) =>
    guarded(() => cloudClient.companyCall('pf_versions', ids(chip, collection, id))),
  restore: (chip: string, collection: string, id: string, v?: number) =>
    guarded(async () => sweepIfPending(await cloudClient.companyCall('pf_restore', { ...ids(chip, collection, id), p_v: v ?? null }))),
  // The file settings of a chip: none when they cannot be read, false when
  // they cannot be written.
  getConfig: async (chip: string): Promise<unknown> => {
    try {
      return await cloudClient.companyCall('pf_get_config', { p_plugin: chip });
    } catch {
      return null;
    }
  },
  setConfig: async (chip: string, config: { keepVersions?: unknown }): Promise<boolean> => {
    try {
      sweepIfPending(await cloudClient.companyCall('pf_set_config', { p_plugin: chip, p_keep_versions: config.keepVersions ?? null }));
      return true;
    } catch {
      return false;
    }
  },
};
