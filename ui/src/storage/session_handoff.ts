// A page opened with "_clServer", "_clToken" and "_clUser" takes over a
// team-server session; the parameters then leave the address unseen.
import { KEYS } from './keys';
import { writeKey } from './local_store';

const HANDOFF_PARAMS = ['_clToken', '_clUser', '_clRole', '_clServer'];

export function normaliseServerUrl(url: string): string {
  return url.trim().replace(/\/+$/, '');
}

// Stores what the address hands over and returns the address to show
// instead, or null when it carries nothing to hand over.
export function takeSessionHandoff(href: string, now: number = Date.now()): string | null {
  const url = new URL(href);
  const q = url.searchParams;
  if (!HANDOFF_PARAMS.some((p) => q.has(p))) return null;
  const server = q.get('_clServer');
  if (server !== null) writeKey(KEYS.serverUrl, normaliseServerUrl(server));
  const token = q.get('_clToken');
  const user = q.get('_clUser');
  if (token !== null && user !== null) {
    writeKey(KEYS.serverToken, token);
    writeKey(KEYS.serverUser, user);
    writeKey(KEYS.serverRole, 'member');
    writeKey(KEYS.serverLastAuth, String(now));
    writeKey(KEYS.serverKeep, '1');
  }
  for (const p of HANDOFF_PARAMS) q.delete(p);
  const query = q.toString();
  return url.pathname + (query ? `?${query}` : '') + url.hash;
}

export function applySessionHandoff(): void {
  const clean = takeSessionHandoff(window.location.href);
  if (clean !== null) window.history.replaceState(window.history.state, '', clean);
}
