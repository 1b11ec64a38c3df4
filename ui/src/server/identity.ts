// Who the person is to the backend that answers: user name, role and roles
// record from the team-server session, or from the stored cloud identity of
// the active company in cloud mode.
import { cloudSession } from '../session/cloud_session';
import { Observable } from '../session/observable';
import { KEYS } from '../storage/keys';
import { readJson, readKey, removeKey, writeKey } from '../storage/local_store';
import { currentMode } from './mode';

export const CLOUD_IDENTITY_KEY = 'novra.cloud.identity';
const FUNCTIONS = ['hr_manager', 'payroll_preparer', 'payroll_approver', 'finance', 'it'];

export interface MfaState {
  enrolled: boolean;
  verifiedRecently: boolean;
  required: boolean;
  graceEndsAt: number | null;
}

export interface RoleRecord {
  functions: string[];
  teamLeadOf: { teams: string[]; subTeams: string[] };
  isLeadership: boolean;
  mfa: MfaState | null;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export function parseRoleRecord(value: unknown): RoleRecord {
  const r = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const lead = r.teamLeadOf && typeof r.teamLeadOf === 'object' ? (r.teamLeadOf as Record<string, unknown>) : {};
  const m = r.mfa && typeof r.mfa === 'object' ? (r.mfa as Record<string, unknown>) : null;
  return {
    functions: texts(r.functions).filter((f) => FUNCTIONS.includes(f)),
    teamLeadOf: { teams: texts(lead.teams), subTeams: texts(lead.subTeams) },
    isLeadership: r.isLeadership === true,
    mfa: m ? {
      enrolled: m.enrolled === true, verifiedRecently: m.verifiedRecently === true, required: m.required === true,
      graceEndsAt: typeof m.graceEndsAt === 'number' ? m.graceEndsAt : null,
    } : null,
  };
}

interface CloudIdentity {
  org?: unknown;
  handle?: unknown;
  role?: unknown;
  roles?: unknown;
}

function cloudIdentity(): CloudIdentity | null {
  const id = readJson<CloudIdentity | null>(CLOUD_IDENTITY_KEY, null);
  const org = cloudSession.state.get().activeOrgId;
  return id && typeof id === 'object' && org !== null && id.org === org ? id : null;
}

export function currentUser(): string | null {
  if (currentMode() === 'cloud') {
    const h = cloudIdentity()?.handle;
    return typeof h === 'string' ? h : null;
  }
  return readKey(KEYS.serverUser);
}

export function currentRole(): string | null {
  if (currentMode() === 'cloud') {
    const r = cloudIdentity()?.role;
    return typeof r === 'string' ? r : null;
  }
  return readKey(KEYS.serverRole);
}

export function roleRecord(): RoleRecord {
  if (currentMode() === 'cloud') return parseRoleRecord(cloudIdentity()?.roles);
  return parseRoleRecord(readJson<unknown>(KEYS.serverRoles, null));
}

// Told when the role or what it grants changes.
export const roleChanges = new Observable<number>(0);

function signature(): string {
  const r = roleRecord();
  return JSON.stringify([currentRole(), r.functions, r.teamLeadOf, r.isLeadership, r.mfa?.enrolled, r.mfa?.required]);
}

let lastSignature = '';
export function noteRoleChange(): void {
  const now = signature();
  if (now === lastSignature) return;
  lastSignature = now;
  roleChanges.update((n) => n + 1);
}

export function storeTeamRoles(role: unknown, roles: unknown): void {
  if (typeof role === 'string' && role !== readKey(KEYS.serverRole)) writeKey(KEYS.serverRole, role);
  if (roles !== undefined) writeKey(KEYS.serverRoles, JSON.stringify(roles));
  noteRoleChange();
}

export function storeCloudIdentity(org: string, me: { id?: unknown; role?: unknown; roles?: unknown }): void {
  if (cloudSession.state.get().activeOrgId !== org) return;
  writeKey(CLOUD_IDENTITY_KEY, JSON.stringify({
    org, handle: typeof me.id === 'string' ? me.id : null, role: me.role === 'admin' ? 'admin' : 'member', roles: me.roles ?? null,
  }));
  noteRoleChange();
}

export function forgetCloudIdentity(): void {
  removeKey(CLOUD_IDENTITY_KEY);
  noteRoleChange();
}
