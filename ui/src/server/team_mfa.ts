// The person's second sign-in step: the team server's /v1/me/mfa requests,
// or in cloud mode the cloud account's own two-step sign-in through the
// program. A successful confirmation or verification marks the roles
// record as enrolled and verified recently.
import { api } from '../engine/api';
import { KEYS } from '../storage/keys';
import { readJson, writeKey } from '../storage/local_store';
import { cloudClient } from '../cloud/cloud_client';
import { toServerError } from './cloud_errors';
import { refuseInCloud } from './cloud_refusals';
import { jsonRequest } from './http_core';
import { CLOUD_IDENTITY_KEY, noteRoleChange } from './identity';
import { currentMode } from './mode';
import { refreshRoles } from './role_refresh';

export interface MfaVerifyInput {
  code?: string;
  recoveryCode?: string;
}

export interface MfaVerified {
  verifiedAt: number;
  validUntil: number;
}

// How long a cloud verification counts when the cloud names no end.
const CLOUD_VERIFY_HOURS = 12;

async function viaCloud<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw toServerError(e);
  }
}

// The stored roles record marked as enrolled and verified now.
function markVerified(): void {
  const mark = (roles: unknown) => {
    const r = roles && typeof roles === 'object' ? { ...(roles as Record<string, unknown>) } : {};
    const mfa = r.mfa && typeof r.mfa === 'object' ? (r.mfa as Record<string, unknown>) : {};
    r.mfa = { required: false, graceEndsAt: null, ...mfa, enrolled: true, verifiedRecently: true };
    return r;
  };
  if (currentMode() === 'cloud') {
    const id = readJson<Record<string, unknown> | null>(CLOUD_IDENTITY_KEY, null);
    if (id && typeof id === 'object') writeKey(CLOUD_IDENTITY_KEY, JSON.stringify({ ...id, roles: mark(id.roles) }));
  } else {
    writeKey(KEYS.serverRoles, JSON.stringify(mark(readJson<unknown>(KEYS.serverRoles, null))));
  }
  noteRoleChange();
}

const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export const mfa = {
  status: async (): Promise<Record<string, unknown>> => {
    if (currentMode() !== 'cloud') return jsonRequest('team', '/v1/me/mfa');
    return viaCloud(async () => {
      const status = await api.cloud.mfaStatus();
      const me = await cloudClient.companyCall<{ mfa?: { required?: unknown } } | null>('get_me');
      const base = status && typeof status === 'object' ? (status as Record<string, unknown>) : {};
      return { ...base, required: me?.mfa?.required === true };
    });
  },
  enroll: (): Promise<unknown> => (currentMode() === 'cloud'
    ? viaCloud(() => api.cloud.mfaEnroll())
    : jsonRequest('team', '/v1/me/mfa/enroll', { method: 'POST' })),
  confirm: async (code: string): Promise<{ recoveryCodes: string[] } & Record<string, unknown>> => {
    const answer = currentMode() === 'cloud'
      ? await viaCloud(async () => {
        await api.cloud.mfaVerify({ code });
        return { recoveryCodes: [] as string[] };
      })
      : await jsonRequest<{ recoveryCodes: string[] }>('team', '/v1/me/mfa/confirm', { method: 'POST', body: { code } });
    markVerified();
    return answer;
  },
  verify: async (input: MfaVerifyInput): Promise<MfaVerified> => {
    if (currentMode() === 'cloud') {
      if (input.recoveryCode !== undefined) return refuseInCloud('recoveryCodes');
      const code = input.code ?? '';
      const answer = await viaCloud(() => api.cloud.mfaVerify({ code })) as { verifiedAt?: unknown; validUntil?: unknown } | null;
      const now = Date.now();
      markVerified();
      return {
        verifiedAt: numberOr(answer?.verifiedAt, now),
        validUntil: numberOr(answer?.validUntil, now + CLOUD_VERIFY_HOURS * 3600_000),
      };
    }
    const answer = await jsonRequest<MfaVerified>('team', '/v1/me/mfa/verify', { method: 'POST', body: input });
    markVerified();
    return answer;
  },
  regenerateRecoveryCodes: (code: string): Promise<{ recoveryCodes: string[] }> => (currentMode() === 'cloud'
    ? refuseInCloud('recoveryCodes')
    : jsonRequest('team', '/v1/me/mfa/recovery-codes', { method: 'POST', body: { code } })),
  disable: async (code: string): Promise<unknown> => {
    const answer = currentMode() === 'cloud'
      ? await viaCloud(() => api.cloud.mfaUnenroll({ code }))
      : await jsonRequest('team', '/v1/me/mfa/disable', { method: 'POST', body: { code } });
    // Turning it off changes what the roles record says; read it again.
    await refreshRoles();
    return answer;
  },
};
