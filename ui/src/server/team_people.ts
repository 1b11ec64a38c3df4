// The team server's people operations: password confirmation, the server's
// settings, the signed-in person's skills, profiles and accounts, the team
// directory, the audit log and teams.
import { enc, jsonRequest } from './http_core';

export interface ServerTeam {
  id: string;
  name: string;
  description?: string;
  lead?: string | null;
  [key: string]: unknown;
}

const auth = {
  // Confirms the signed-in person's password before a sensitive step; a
  // wrong password answers 401 without ending the session.
  verify: (password: string) => jsonRequest('team', '/v1/auth/verify', { method: 'POST', body: { password } }),
};

const teams = {
  list: (): Promise<ServerTeam[]> => jsonRequest('team', '/v1/teams'),
  create: (name: string, description = ''): Promise<ServerTeam> =>
    jsonRequest('team', '/v1/teams', { method: 'POST', body: { name, description } }),
  update: (id: string, patch: Record<string, unknown>): Promise<ServerTeam> =>
    jsonRequest('team', `/v1/teams/${enc(id)}`, { method: 'PUT', body: patch }),
  remove: (id: string) => jsonRequest('team', `/v1/teams/${enc(id)}`, { method: 'DELETE' }),
  setLead: (id: string, username: string | null) =>
    jsonRequest('team', `/v1/teams/${enc(id)}/lead`, { method: 'PUT', body: { username } }),
};

export const people = {
  auth,
  publicSettings: () => jsonRequest('team', '/v1/settings/public'),
  adminGetSettings: () => jsonRequest('team', '/v1/settings'),
  adminPutSettings: (settings: Record<string, unknown>) => jsonRequest('team', '/v1/settings', { method: 'PUT', body: settings }),
  mySkills: () => jsonRequest('team', '/v1/me/skills'),
  canSideload: async (): Promise<boolean> =>
    (await jsonRequest<{ canSideload?: unknown } | null>('team', '/v1/me/can-sideload'))?.canSideload === true,
  listProfiles: () => jsonRequest('team', '/v1/profiles'),
  updateMe: (changes: Record<string, unknown>) => jsonRequest('team', '/v1/profiles/me', { method: 'PUT', body: changes }),
  updateMyDevice: (device: unknown) => jsonRequest('team', '/v1/profiles/me/device', { method: 'PUT', body: device }),
  adminUpdate: (user: string, patch: Record<string, unknown>) =>
    jsonRequest('team', `/v1/profiles/${enc(user)}`, { method: 'PUT', body: patch }),
  resetPassword: (user: string, newPassword: string) =>
    jsonRequest('team', `/v1/profiles/${enc(user)}/reset-password`, { method: 'POST', body: { newPassword } }),
  renameUser: (user: string, newUsername: string) =>
    jsonRequest('team', `/v1/profiles/${enc(user)}/rename`, { method: 'POST', body: { newUsername } }),
  adminCreateUser: (account: { username: string; password: string; displayName?: string; role?: string; [key: string]: unknown }) =>
    jsonRequest('team', '/v1/users', { method: 'POST', body: account }),
  adminDeleteUser: (user: string) => jsonRequest('team', `/v1/users/${enc(user)}`, { method: 'DELETE' }),
  teamDirectory: { list: () => jsonRequest('team', '/v1/team-directory') },
  audit: () => jsonRequest('team', '/v1/audit'),
  teams,
};
