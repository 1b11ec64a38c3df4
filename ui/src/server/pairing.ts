// Pairing outside tools (Unreal, Painter, Maya) with the team-server
// account, and the device record of this computer. Pairing requests go where
// the vault's review requests go: to the company file server when the vault
// keeps its data there.
import { jsonRequest, type Target } from './http_core';
import { usesCompanyStorage } from './team_client';

const target = (): Target => (usesCompanyStorage('vault') ? 'files' : 'team');

export const pairing = {
  start: (integration?: string) =>
    jsonRequest(target(), '/v1/auth/pair/start', { method: 'POST', body: integration ? { integration } : {} }),
  list: () => jsonRequest(target(), '/v1/auth/pair/list'),
  unpair: (integration: string) => jsonRequest(target(), '/v1/auth/pair/unpair', { method: 'POST', body: { integration } }),
  revoke: (sessionId: string) => jsonRequest(target(), '/v1/auth/pair/revoke', { method: 'POST', body: { sessionId } }),
};

export const putDeviceRecord = (profile: unknown) => jsonRequest('team', '/v1/profiles/me/device', { method: 'PUT', body: profile });
