// Chips' settings, blobs, data access lists and flow ownership in cloud
// mode, in place of the team server's /v1/modules, /v1/plugin-blobs and
// /v1/plugin-data requests.
import { api } from '../engine/api';
import { base64ToBytes, bytesToBase64 } from '../engine/base64';
import { cloudClient } from '../cloud/cloud_client';
import { cloudSession } from '../session/cloud_session';
import { viaCloud } from './cloud_errors';

type Row = Record<string, unknown>;
const call = <T = unknown>(name: string, args: Row = {}) => viaCloud(() => cloudClient.companyCall<T>(name, args));

function activeOrg(): string {
  const org = cloudSession.state.get().activeOrgId;
  if (!org) throw new Error('cloud:not_signed_in: no Novra Cloud company is active');
  return org;
}

const isEmpty = (v: unknown) => v === undefined || v === null || (Array.isArray(v) ? v.length === 0
  : typeof v === 'object' && Object.keys(v as object).length === 0);

// An administrator's change of a chip's module carries only the team
// configuration and the notification scopes the change names.
export function moduleAdminPatch(patch: Row): Row {
  const out: Row = {};
  if ('teamConfig' in patch) out.teamConfig = isEmpty(patch.teamConfig) ? null : patch.teamConfig;
  if ('notifyScopes' in patch) out.notifyScopes = isEmpty(patch.notifyScopes) ? [] : patch.notifyScopes;
  return out;
}

export const cloudModules = {
  // The team server's configuration version has no counterpart in the cloud.
  setConfig: (chip: string, config?: unknown) => call('set_my_chip_config', { p_chip: chip, p_config: config ?? null }),
  adminUpdate: (chip: string, patch: Row) => call('admin_set_chip', { p_chip: chip, p_patch: moduleAdminPatch(patch) }),
};

export const cloudPluginBlobs = {
  upload: (chip: string, data: Uint8Array, ext: string) => viaCloud(async () =>
    api.cloud.blobUpload({ orgId: activeOrg(), pluginId: chip, ext, data: bytesToBase64(data) })),
  download: (chip: string, blobId: string) => viaCloud(async () =>
    base64ToBytes(String(await api.cloud.blobDownload({ orgId: activeOrg(), pluginId: chip, blobId })))),
};

export const cloudPluginDataAcl = (chip: string, collection: string, id: string, acl: unknown) =>
  call('pd_set_acl', { p_plugin: chip, p_collection: collection, p_id: id, p_acl: acl });

// A chip record's delete; an administrator may override its owner, giving a
// reason of at most 200 characters.
export const cloudPluginDataDelete = (chip: string, collection: string, id: string, override?: { reason: string }) =>
  call('pd_delete', {
    p_plugin: chip, p_collection: collection, p_id: id, p_admin_override: override !== undefined,
    ...(override ? { p_reason: override.reason.slice(0, 200) } : {}),
  });

// What the cloud keeps of chips' deleted records, and putting one back.
export const cloudChipTrash = {
  list: (chip: string | null = null) => call('chip_trash', { p_plugin: chip }),
  restore: (chip: string, what: string, collection: string | null, id: string) =>
    call('chip_trash_restore', { p_plugin: chip, p_what: what, p_collection: collection, p_id: id }),
};

// People's requests to the company that an administrator decides.
export const cloudCompanyRequests = {
  list: () => call('company_requests'),
  decide: (id: string, decision: string, comment: string | null = null) =>
    call('company_request_decide', { p_id: id, p_decision: decision, p_comment: comment }),
};

export interface FlowOwnership {
  owner: string | null;
  isMe: boolean;
  flowOn: boolean;
  owners: string[];
}

export function flowOwnershipOf(answer: unknown): FlowOwnership {
  const a = answer && typeof answer === 'object' ? answer as Row : {};
  return {
    owner: typeof a.owner === 'string' && a.owner !== '' ? a.owner : null,
    isMe: a.isMe === true,
    flowOn: a.flowOn === true,
    owners: Array.isArray(a.owners) ? a.owners.filter((o): o is string => typeof o === 'string') : [],
  };
}

// Whether `handle` can be handed the flow: flow is on, the caller owns it,
// and the person is one of the possible owners and not the owner already.
export function canMakeFlowOwner(state: FlowOwnership, handle: string): boolean {
  return state.flowOn && state.isMe && state.owner !== handle && state.owners.includes(handle);
}

export const cloudFlowOwner = {
  get: async () => flowOwnershipOf(await call('get_flow_owner')),
  transfer: (handle: string) => call('transfer_flow_owner', { p_handle: handle }),
};
