// What a team server tells the sign-in form before anyone signs in: whether
// it still waits for its first account (its health answer says
// `needsSetup`), and the one e-mail domain it approves (its public settings'
// `approvedEmailDomain`).
import { normaliseServerUrl } from '../storage/session_handoff';

export interface ServerSetup {
  firstRun: boolean;
  approvedDomain: string | null;
}

export const UNKNOWN_SETUP: ServerSetup = { firstRun: false, approvedDomain: null };

// "@Acme.Test", "acme.test" and " acme.test " all name the domain
// "acme.test"; a blank or non-text setting restricts nothing.
export function approvedDomainOf(setting: unknown): string | null {
  if (typeof setting !== 'string') return null;
  const domain = setting.trim().replace(/^@+/, '').toLowerCase();
  return domain === '' ? null : domain;
}

// The refusal text for an address outside the approved domain, or null when
// the address may sign in. Letter case does not matter.
export function domainRefusal(email: string, domain: string | null): string | null {
  if (domain === null) return null;
  return email.trim().toLowerCase().endsWith(`@${domain}`) ? null : `Only @${domain} accounts are approved.`;
}

async function getJson(url: string, fetchFn: typeof fetch): Promise<unknown> {
  try {
    const response = await fetchFn(url, { method: 'GET' });
    if (!response.ok) return null;
    return (await response.json()) as unknown;
  } catch {
    return null;
  }
}

// Asks the server at `base`; an address that is not one, or a server that
// does not answer, tells nothing (the form stays a plain sign-in).
export async function readServerSetup(base: string, fetchFn: typeof fetch = fetch): Promise<ServerSetup> {
  const url = normaliseServerUrl(base);
  if (!/^https?:\/\/[^/]+/.test(url)) return UNKNOWN_SETUP;
  const [health, settings] = await Promise.all([
    getJson(`${url}/v1/health`, fetchFn), getJson(`${url}/v1/settings/public`, fetchFn),
  ]);
  const needsSetup = health && typeof health === 'object' ? (health as { needsSetup?: unknown }).needsSetup : undefined;
  const domain = settings && typeof settings === 'object' ? (settings as { approvedEmailDomain?: unknown }).approvedEmailDomain : undefined;
  return { firstRun: needsSetup === true, approvedDomain: approvedDomainOf(domain) };
}
