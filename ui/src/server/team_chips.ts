// The chips' operations beyond their data and files: usage across chips,
// blobs, the module settings an administrator or a person keeps, and the
// chip trash.
import { ServerHttpError } from '../session/team_server';
import { enc, jsonRequest, rawRequest, type Target } from './http_core';
import { usesCompanyStorage } from './company_storage';

const target = (chip: string): Target => (usesCompanyStorage(chip) ? 'files' : 'team');

// An administrator removes someone else's document by override, with the
// reason kept in the server's audit (cut to 200 characters).
export interface DeleteOverride {
  adminOverride: true;
  reason: string;
}
export const overrideQuery = (override?: DeleteOverride) =>
  (override?.adminOverride ? `?adminOverride=1&reason=${enc(override.reason.slice(0, 200))}` : '');

export const allMetrics = (days = 30) => jsonRequest('team', `/v1/plugin-metrics?days=${days}`);

export const pluginBlobs = {
  upload: (chip: string, data: Uint8Array, ext: string) =>
    jsonRequest(target(chip), `/v1/plugin-blobs/${enc(chip)}?ext=${enc(ext)}`, {
      method: 'POST', raw: data as BodyInit, contentType: 'application/octet-stream',
    }),
  download: async (chip: string, blob: string): Promise<Uint8Array> => {
    const r = await rawRequest(target(chip), `/v1/plugin-blobs/${enc(chip)}/${enc(blob)}`);
    return new Uint8Array(await r.arrayBuffer());
  },
};

export const moduleAdmin = {
  setConfig: (chip: string, userConfig: unknown, configVersion: number) =>
    jsonRequest('team', `/v1/modules/${enc(chip)}/config`, { method: 'PUT', body: { userConfig, configVersion } }),
  adminUpdate: (chip: string, patch: Record<string, unknown>) =>
    jsonRequest('team', `/v1/modules/${enc(chip)}`, { method: 'PUT', body: patch }),
  setAvailableFor: (chip: string, user: string, available: boolean) =>
    jsonRequest('team', `/v1/modules/${enc(chip)}/users/${enc(user)}`, { method: 'PUT', body: { available } }),
  admin: () => jsonRequest('team', '/v1/modules/admin'),
  versions: (chip: string) => jsonRequest('team', `/v1/plugins/${enc(chip)}/versions`),
};

// The chip trash lives in the cloud only: a team server keeps none, so
// outside cloud mode both operations refuse, whatever they are given. The
// cloud's answers are the cloud client's.
export const TRASH_NEEDS_CLOUD = 'The Trash needs a cloud sign-in';
const noTrash = (): Promise<never> =>
  Promise.reject(new ServerHttpError(501, TRASH_NEEDS_CLOUD, { error: TRASH_NEEDS_CLOUD }));
type TrashList = (chip?: string | null) => Promise<unknown>;
type TrashRestore = (chip: string, what: string, collection: string | null, id: string) => Promise<unknown>;
export const chipTrash: { list: TrashList; restore: TrashRestore } = { list: noTrash, restore: noTrash };
