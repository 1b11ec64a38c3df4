// The team-server client's operations that chips and the hub use, grouped
// by area. In cloud mode the operations the cloud serves are answered by the
// cloud client instead; the others still go to the team server.
import { cloudClient } from '../cloud/cloud_client';
import { ServerHttpError } from '../session/team_server';
import { viaCloud } from './cloud_errors';
import { enc, jsonRequest, rawRequest, type Target } from './http_core';
import { currentMode } from './mode';
import { checkDomainChip, checkPath, withoutOwnHeaders } from './path_rule';
import { cloudPluginFiles } from './cloud_plugin_files';
import { cloudDomainCall } from './cloud_domain';
import { cloudFlowDownload, teamFlowDownload } from './flow_download';
import type { DownloadOptions } from '../cloud/download_modes';
import { people } from './team_people';
import { allMetrics, chipTrash, moduleAdmin, overrideQuery, pluginBlobs, type DeleteOverride } from './team_chips';
import { feedback, incidents, payslips, perf, timeoff } from './team_hr';
import { admin, appUpdate } from './team_admin';
import { cloudOps } from './cloud_ops';
import { withPhotoUrls } from './cloud_people';
import { mfa } from './team_mfa';
import { vaultReviewOps } from './team_review';
import { pluginDataAdminOps } from './plugin_data_admin';
import { flowUpload } from './flow_upload';
import { byMode, joinByMode } from './by_mode';

import { usesCompanyStorage } from './company_storage';
export { setCompanyStorage, usesCompanyStorage } from './company_storage';
const dataTarget = (chipId: string): Target => (usesCompanyStorage(chipId) ? 'files' : 'team');

export interface ServerNotification {
  id: number;
  kind?: string;
  title?: string;
  body?: string;
  createdAt?: number;
  read?: boolean;
  pluginId?: string;
  sender?: string;
  target?: unknown;
  refKind?: string;
  refId?: string;
  actionSurface?: string;
  [key: string]: unknown;
}

const notifications = {
  list: (after?: number): Promise<ServerNotification[]> => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall<ServerNotification[]>('notif_list', { p_after: after ?? 0 }))
    : jsonRequest('team', `/v1/notifications${after ? `?after=${after}` : ''}`),
  markRead: (upToId: number, pluginId: string | null = null) => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('notif_mark_read', { p_up_to: upToId, p_plugin: pluginId }))
    : jsonRequest('team', '/v1/notifications/read', { method: 'POST', body: { upToId, pluginId } }),
  readOne: (id: number) => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('notif_read_one', { p_id: id }))
    : jsonRequest('team', `/v1/notifications/${enc(String(id))}/read`, { method: 'POST' }),
  dismiss: (id: number) => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('notif_dismiss', { p_id: id }))
    : jsonRequest('team', `/v1/notifications/${enc(String(id))}/dismiss`, { method: 'POST' }),
  clear: (upToId: number, pluginId: string | null = null) => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('notif_clear', { p_up_to: upToId, p_plugin: pluginId }))
    : jsonRequest('team', '/v1/notifications/clear', { method: 'POST', body: { upToId, pluginId } }),
  send: (n: { pluginId: string; to?: string; title: string; body?: string; target?: unknown; actionSurface?: string }) =>
    currentMode() === 'cloud'
      ? viaCloud(() => cloudClient.companyCall('notif_send', {
        p_plugin: n.pluginId, p_to: n.to ?? '@me', p_title: n.title, p_body: n.body ?? null,
        p_action_surface: n.actionSurface ?? null, p_target: n.target ?? null,
      }))
      : jsonRequest('team', '/v1/notifications', { method: 'POST', body: n }),
};

const modules = {
  catalog: (): Promise<unknown> => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('get_my_chips'))
    : jsonRequest('team', '/v1/modules'),
  setEnabled: (chipId: string, enabled: boolean) => currentMode() === 'cloud'
    ? viaCloud(() => cloudClient.companyCall('set_my_chip', { p_chip: chipId, p_enabled: enabled }))
    : jsonRequest('team', `/v1/modules/${enc(chipId)}/state`, { method: 'PUT', body: { enabled } }),
};

const pluginMetrics = {
  counts: (chipId: string, day: string, counts: Record<string, number>, keepalive = false) =>
    jsonRequest('team', `/v1/plugin-metrics/${enc(chipId)}/counts`, { method: 'POST', body: { day, counts }, keepalive }),
  postFacts: (chipId: string, facts: unknown) =>
    jsonRequest('team', `/v1/plugin-metrics/${enc(chipId)}/facts`, { method: 'POST', body: { facts } }),
  adminMetrics: (chipId: string, days = 30) => jsonRequest('team', `/v1/plugin-metrics/${enc(chipId)}?days=${days}`),
};

const pluginData = {
  list: (chip: string, collection: string) => currentMode() === 'cloud' && !usesCompanyStorage(chip)
    ? viaCloud(() => cloudClient.companyCall('pd_list', { p_plugin: chip, p_collection: collection }))
    : jsonRequest(dataTarget(chip), `/v1/plugin-data/${enc(chip)}/${enc(collection)}`),
  get: (chip: string, collection: string, id: string) => currentMode() === 'cloud' && !usesCompanyStorage(chip)
    ? viaCloud(() => cloudClient.companyCall('pd_get', { p_plugin: chip, p_collection: collection, p_id: id }))
    : jsonRequest(dataTarget(chip), `/v1/plugin-data/${enc(chip)}/${enc(collection)}/${enc(id)}`),
  put: (chip: string, collection: string, id: string, body: unknown, acl?: unknown, ifRevision?: number) =>
    currentMode() === 'cloud' && !usesCompanyStorage(chip)
      ? viaCloud(async () => {
        const answer = await cloudClient.companyCall<{ conflict?: boolean; current?: unknown }>('pd_put', {
          p_plugin: chip, p_collection: collection, p_id: id, p_body: body, p_acl: acl ?? null, p_if_revision: ifRevision ?? null,
        });
        if (answer && answer.conflict === true) {
          throw new ServerHttpError(412, 'revision conflict', { error: 'revision conflict', current: answer.current });
        }
        return answer;
      })
      : jsonRequest(dataTarget(chip), `/v1/plugin-data/${enc(chip)}/${enc(collection)}/${enc(id)}`, {
        method: 'PUT', body: { body, acl, ...(ifRevision !== undefined ? { ifRevision } : {}) },
      }),
  delete: (chip: string, collection: string, id: string, override?: DeleteOverride) => currentMode() === 'cloud' && !usesCompanyStorage(chip)
    ? cloudOps.pluginData.delete(chip, collection, id, override)
    : jsonRequest(dataTarget(chip), `/v1/plugin-data/${enc(chip)}/${enc(collection)}/${enc(id)}${overrideQuery(override)}`, { method: 'DELETE' }),
  revision: (chip: string) => currentMode() === 'cloud' && !usesCompanyStorage(chip)
    ? viaCloud(() => cloudClient.companyCall('pd_revision', { p_plugin: chip }))
    : jsonRequest(dataTarget(chip), `/v1/plugin-data/${enc(chip)}`),
};

const teamPluginFiles = {
  upload: (chip: string, collection: string, id: string, data: Uint8Array, name: string, note = '',
    baseSha256?: string) => {
    const headers: Record<string, string> = { 'x-novra-name': name, 'x-novra-note': note };
    if (baseSha256 && /^[0-9a-f]{64}$/.test(baseSha256)) headers['x-novra-base-sha256'] = baseSha256;
    return rawRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}`, {
      method: 'POST', raw: data as BodyInit, contentType: 'application/octet-stream', headers,
    }).then((r) => r.json());
  },
  download: async (chip: string, collection: string, id: string, v?: number) => {
    const r = await rawRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}${v ? `?v=${v}` : ''}`);
    return new Uint8Array(await r.arrayBuffer());
  },
  remove: async (chip: string, collection: string, id: string) => {
    try {
      await rawRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}`, { method: 'DELETE' });
    } catch (e) {
      if (!(e instanceof ServerHttpError && e.status === 404)) throw e;
    }
  },
  setAcl: (chip: string, collection: string, id: string, mode: string) =>
    jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}/acl`, { method: 'PUT', body: { mode } }),
  list: (chip: string, collection: string) => jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}`),
  versions: (chip: string, collection: string, id: string) =>
    jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}/versions`),
  restore: (chip: string, collection: string, id: string, v?: number) =>
    jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}/restore`, {
      method: 'POST', body: v === undefined ? {} : { v },
    }),
  setAclSpec: (chip: string, collection: string, id: string, access: Record<string, unknown>) =>
    jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/${enc(collection)}/${enc(id)}/acl`, { method: 'PUT', body: access }),
  // The file settings of a chip: none when they cannot be read, false when
  // they cannot be written.
  getConfig: async (chip: string): Promise<unknown> => {
    try {
      return await jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/config`);
    } catch {
      return null;
    }
  },
  setConfig: async (chip: string, config: Record<string, unknown>): Promise<boolean> => {
    try {
      await jsonRequest(dataTarget(chip), `/v1/plugin-files/${enc(chip)}/config`, { method: 'PUT', body: config });
      return true;
    } catch {
      return false;
    }
  },
};

// In cloud mode chip files live in the cloud unless the chip keeps its data
// on the company file server.
const inCloud = (chip: string) => currentMode() === 'cloud' && !usesCompanyStorage(chip);
const pluginFiles = {
  upload: (chip: string, collection: string, id: string, data: Uint8Array, name: string, note = '', baseSha256?: string) =>
    inCloud(chip) ? cloudPluginFiles.upload(chip, collection, id, data, name, note, baseSha256)
      : teamPluginFiles.upload(chip, collection, id, data, name, note, baseSha256),
  download: (chip: string, collection: string, id: string, v?: number, options?: DownloadOptions) =>
    inCloud(chip) ? cloudPluginFiles.download(chip, collection, id, v, options) : teamPluginFiles.download(chip, collection, id, v),
  remove: (chip: string, collection: string, id: string) =>
    inCloud(chip) ? cloudPluginFiles.remove(chip, collection, id) : teamPluginFiles.remove(chip, collection, id),
  setAcl: (chip: string, collection: string, id: string, mode: string) =>
    inCloud(chip) ? cloudPluginFiles.setAcl(chip, collection, id, mode) : teamPluginFiles.setAcl(chip, collection, id, mode),
  list: (chip: string, collection: string) =>
    inCloud(chip) ? cloudPluginFiles.list(chip, collection) : teamPluginFiles.list(chip, collection),
  versions: (chip: string, collection: string, id: string) =>
    inCloud(chip) ? cloudPluginFiles.versions(chip, collection, id) : teamPluginFiles.versions(chip, collection, id),
  restore: (chip: string, collection: string, id: string, v?: number) =>
    inCloud(chip) ? cloudPluginFiles.restore(chip, collection, id, v) : teamPluginFiles.restore(chip, collection, id, v),
  setAclSpec: (chip: string, collection: string, id: string, access: Record<string, unknown>) =>
    inCloud(chip) ? cloudPluginFiles.setAclSpec(chip, collection, id, access) : teamPluginFiles.setAclSpec(chip, collection, id, access),
  getConfig: (chip: string) => (inCloud(chip) ? cloudPluginFiles.getConfig(chip) : teamPluginFiles.getConfig(chip)),
  setConfig: (chip: string, config: Record<string, unknown>) =>
    (inCloud(chip) ? cloudPluginFiles.setConfig(chip, config) : teamPluginFiles.setConfig(chip, config)),
};

const domain = {
  call: async (chip: string, method: string, path: string, body?: unknown, headers?: Record<string, string>) => {
    checkDomainChip(chip);
    checkPath(path, `/v1/${chip}/`, 'caps.domain');
    const own = withoutOwnHeaders(headers);
    const team = () => jsonRequest('team', path, { method: method.toUpperCase(), body, headers: own });
    if (currentMode() !== 'cloud') return team();
    return cloudDomainCall({
      rpc: (name, args) => cloudClient.rpc(name, args),
      companyCall: (name, args) => cloudClient.companyCall(name, args),
      sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
      team,
    }, chip, method, path, body, own);
  },
};

// The papers chip's routes on the team server (journeys, contracts and
// their digest), for a page that holds no session of its own to reach them.
const PAPERS_ROUTES = ['/v1/offboarding/', '/v1/me/contracts', '/v1/admin/talent/contracts', '/v1/admin/talent/digest'];
const papers = {
  call: (method: string, path: string, body?: unknown) => {
    const route = PAPERS_ROUTES.find((r) => typeof path === 'string' && path.startsWith(r)) ?? PAPERS_ROUTES[0]!;
    checkPath(path, route, 'server.papers');
    return jsonRequest('team', path, { method: method.toUpperCase(), body });
  },
};

const flow = {
  call: async (method: string, path: string, body?: unknown, headers?: Record<string, string>) => {
    checkPath(path, '/v1/flow/', 'caps.flow');
    const own = withoutOwnHeaders(headers);
    if (currentMode() !== 'cloud') return jsonRequest('team', path, { method: method.toUpperCase(), body, headers: own });
    return cloudOps.flow.call(method, path, body, own);
  },
  upload: flowUpload,
  download: async (path: string, options?: DownloadOptions & { name?: string }) => {
    checkPath(path, '/v1/flow/', 'caps.flow');
    return currentMode() === 'cloud' ? viaCloud(() => cloudFlowDownload(path, options)) : teamFlowDownload(path, options);
  },
};

const directory = {
  list: () => currentMode() === 'cloud' ? viaCloud(async () => withPhotoUrls(await cloudClient.companyCall('list_directory'), 'avatarUrl'))
    : jsonRequest('team', '/v1/directory'),
  teams: byMode(() => jsonRequest('team', '/v1/teams'), cloudOps.teams.list),
  team: byMode(() => jsonRequest('team', '/v1/team-directory'), cloudOps.teamDirectory.list),
};

const workspaces = {
  list: () => jsonRequest('team', '/v1/workspaces'),
  get: (id: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}`),
  create: (body: unknown) => jsonRequest('team', '/v1/workspaces', { method: 'POST', body }),
  update: (id: string, body: unknown) => jsonRequest('team', `/v1/workspaces/${enc(id)}`, { method: 'PUT', body }),
  remove: (id: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}`, { method: 'DELETE' }),
  tags: (id: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}/tags`),
  addTag: (id: string, tag: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}/tags`, { method: 'POST', body: { tag } }),
  deleteTag: (id: string, tag: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}/tags/${enc(tag)}`, { method: 'DELETE' }),
  touchRecent: (id: string) => jsonRequest('team', `/v1/workspaces/${enc(id)}/recent`, { method: 'POST' }),
};

const refs = {
  create: (body: unknown) => jsonRequest('team', '/v1/refs', { method: 'POST', body }),
  forDoc: (plugin: string, collection: string, id: string) =>
    jsonRequest('team', `/v1/refs/for-doc?plugin=${enc(plugin)}&collection=${enc(collection)}&id=${enc(id)}`),
  remove: (id: string) => jsonRequest('team', `/v1/refs/${enc(id)}`, { method: 'DELETE' }),
  resolve: (items: unknown) => jsonRequest('team', '/v1/refs/resolve', { method: 'POST', body: { items } }),
};

export const server = {
  health: () => jsonRequest('team', '/v1/health'),
  me: () => (currentMode() === 'cloud' ? cloudOps.me() : jsonRequest('team', '/v1/me')),
  notifications,
  modules: joinByMode({ ...modules, ...moduleAdmin }, cloudOps.modules),
  pluginMetrics: { ...pluginMetrics, all: allMetrics },
  pluginData,
  pluginBlobs: joinByMode(pluginBlobs, cloudOps.pluginBlobs),
  pluginFiles,
  domain,
  papers,
  flow,
  directory,
  workspaces,
  refs,
  ...joinByMode(people, cloudOps),
  timeoff,
  feedback,
  perf,
  payslips,
  incidents,
  admin: joinByMode(admin, cloudOps.admin),
  appUpdate,
  chipTrash: joinByMode(chipTrash, cloudOps.chipTrash),
  mfa,
  vault: vaultReviewOps(() => dataTarget('vault')),
  pluginDataAdmin: pluginDataAdminOps({ inCloud, target: dataTarget }),
};

export type ServerClient = typeof server;
