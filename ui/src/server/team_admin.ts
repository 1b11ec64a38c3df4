// The team server's administration under /v1/admin/ and the app-update
// artifacts an administrator publishes. The server refuses every one of
// these to a person without the administrator role.
import { enc, jsonRequest, rawRequest } from './http_core';

type Body = Record<string, unknown>;
const get = (path: string) => jsonRequest('team', path);
const send = (method: string, path: string, body?: unknown) =>
  jsonRequest('team', path, { method, ...(body === undefined ? {} : { body }) });
const bytes = async (path: string): Promise<Uint8Array> => {
  const r = await rawRequest('team', path);
  return new Uint8Array(await r.arrayBuffer());
};
const rawUpload = (path: string, data: Uint8Array, headers?: Record<string, string>) =>
  jsonRequest('team', path, { method: 'POST', raw: data as BodyInit, contentType: 'application/octet-stream', headers });

// A list of records with create, update and remove by id.
function records(base: string) {
  return {
    list: () => get(base),
    create: (record: Body) => send('POST', base, record),
    update: (id: string, patch: Body) => send('PUT', `${base}/${enc(id)}`, patch),
    remove: (id: string) => send('DELETE', `${base}/${enc(id)}`),
  };
}

const talent = (user: string) => `/v1/admin/talent/${enc(user)}`;
const chip = (id: string) => `/v1/admin/plugins/${enc(id)}`;
const deployGroup = (id: string) => `/v1/admin/deploy-groups/${enc(id)}`;

export const admin = {
  backup: {
    getConfig: () => get('/v1/admin/backup/config'),
    setConfig: (config: Body) => send('POST', '/v1/admin/backup/config', config),
    run: () => send('POST', '/v1/admin/backup/run'),
    restore: (what: Body) => send('POST', '/v1/admin/backup/restore', what),
  },
  updateTalent: (user: string, patch: Body) => send('PUT', talent(user), patch),
  roles: {
    functions: () => get('/v1/admin/functions'),
    setFunctions: (user: string, functions: string[]) => send('PUT', `/v1/admin/functions/${enc(user)}`, { functions }),
    setTeamLead: (teamId: string, username: string | null) => send('PUT', `/v1/admin/teams/${enc(teamId)}/lead`, { username }),
    migrationReport: () => get('/v1/admin/roles/migration-report'),
    acceptMigration: (ids: string[], action: string) =>
      send('POST', '/v1/admin/roles/migration-report/accept', { ids, action }),
    resetMfa: (user: string) => send('POST', `/v1/admin/users/${enc(user)}/mfa/reset`),
  },
  teams: {
    ...records('/v1/admin/teams'),
    attachSub: (id: string, subId: string) => send('PUT', `/v1/admin/teams/${enc(id)}/sub/${enc(subId)}`),
    detachSub: (id: string, subId: string) => send('DELETE', `/v1/admin/teams/${enc(id)}/sub/${enc(subId)}`),
  },
  categories: { ...records('/v1/admin/categories'), defaults: () => send('POST', '/v1/admin/categories/defaults') },
  ranks: { ...records('/v1/admin/ranks'), reorder: (ids: string[]) => send('PUT', '/v1/admin/ranks/reorder', { ids }) },
  skillCategories: records('/v1/admin/skill-categories'),
  tags: {
    list: () => get('/v1/admin/tags'),
    create: (tag: Body) => send('POST', '/v1/admin/tags', tag),
    remove: (id: string) => send('DELETE', `/v1/admin/tags/${enc(id)}`),
  },
  skills: {
    list: (user: string) => get(`${talent(user)}/skills`),
    all: () => get('/v1/admin/skills'),
    add: (user: string, tag: string, category: string) => send('PUT', `${talent(user)}/skills`, { tag, category }),
    setTier: (user: string, tag: string, tier: number) => send('PUT', `${talent(user)}/skills/${enc(tag)}/tier`, { tier }),
    remove: (user: string, tag: string) => send('DELETE', `${talent(user)}/skills/${enc(tag)}`),
  },
  contracts: {
    list: (user: string) => get(`${talent(user)}/contracts`),
    upload: (user: string, filename: string, data: Uint8Array) =>
      rawUpload(`${talent(user)}/contracts?filename=${enc(filename)}`, data),
    download: (user: string, id: string) => bytes(`${talent(user)}/contracts/${enc(id)}/download`),
  },
  vault: {
    read: (user: string) => get(`${talent(user)}/vault`),
    ledger: {
      list: (username?: string) => get(`/v1/admin/vault/ledger${username ? `?username=${enc(username)}` : ''}`),
      append: (entry: { target: string; action: string; detail?: unknown }) => send('POST', '/v1/admin/vault/ledger', entry),
    },
  },
  security: {
    controls: {
      get: () => get('/v1/admin/security/controls'),
      put: (controls: Body) => send('PUT', '/v1/admin/security/controls', controls),
    },
    sessions: () => get('/v1/admin/security/sessions'),
    forceLogout: (who: Body) => send('POST', '/v1/admin/security/force-logout', who),
    webhookTest: () => send('POST', '/v1/admin/security/webhook-test'),
    export: () => bytes('/v1/admin/security/export'),
  },
  sideload: {
    list: () => get('/v1/admin/sideload-perms'),
    set: (username: string, canSideload: boolean) => send('POST', '/v1/admin/sideload-perms', { username, canSideload }),
  },
  plugins: {
    list: () => get('/v1/admin/plugins'),
    setStage: (id: string, stage: string) => send('PUT', `${chip(id)}/stage`, { stage }),
    suspend: (id: string) => send('POST', `${chip(id)}/suspend`),
    resume: (id: string) => send('POST', `${chip(id)}/resume`),
    remove: (id: string) => send('DELETE', chip(id)),
    uploadBuild: (id: string, filename: string, data: Uint8Array) => rawUpload(`${chip(id)}/build?filename=${enc(filename)}`, data),
    setVersion: (id: string, version: string) => send('PUT', `${chip(id)}/version`, { version }),
    install: (name: string, filename: string, data: Uint8Array) =>
      rawUpload(`/v1/admin/plugins/install?name=${enc(name)}&filename=${enc(filename)}`, data),
    access: {
      get: (id: string) => get(`${chip(id)}/access`),
      put: (id: string, access: Body) => send('PUT', `${chip(id)}/access`, access),
    },
    deployGroups: {
      get: (id: string) => get(`${chip(id)}/deploy-groups`),
      put: (id: string, groupIds: string[]) => send('PUT', `${chip(id)}/deploy-groups`, { groupIds }),
    },
  },
  demoGroup: {
    list: () => get('/v1/admin/demo-group'),
    add: (username: string) => send('POST', '/v1/admin/demo-group', { username }),
    remove: (user: string) => send('DELETE', `/v1/admin/demo-group/${enc(user)}`),
    clear: () => send('POST', '/v1/admin/demo-group/clear'),
  },
  deployGroups: {
    list: () => get('/v1/admin/deploy-groups'),
    create: (name: string) => send('POST', '/v1/admin/deploy-groups', { name }),
    rename: (id: string, name: string) => send('PUT', deployGroup(id), { name }),
    remove: (id: string) => send('DELETE', deployGroup(id)),
    members: (id: string) => get(`${deployGroup(id)}/members`),
    addMember: (id: string, username: string) => send('POST', `${deployGroup(id)}/members`, { username }),
    removeMember: (id: string, user: string) => send('DELETE', `${deployGroup(id)}/members/${enc(user)}`),
  },
};

// Signed builds of the desktop program, kept by the team server for its
// members' updates. Publishing asks for the administrator's password again.
const artifact = (target: string, version: string) => `/v1/app-update/artifacts/${enc(target)}/${enc(version)}`;
export const appUpdate = {
  artifacts: () => get('/v1/app-update/artifacts'),
  publish: (target: string, version: string, build: Uint8Array, signature: string, password: string) =>
    rawUpload(artifact(target, version), build, { 'x-novra-signature': signature, 'x-novra-password': password }),
  setNotes: (target: string, version: string, notes: string, password: string) =>
    jsonRequest('team', `${artifact(target, version)}/notes`, { method: 'PUT', body: { notes }, headers: { 'x-novra-password': password } }),
};
