// The team-server session: sign-in, sign-out and the stored session keys.
// The page talks to the team server directly over HTTP with a bearer token.
import { DEFAULT_IDLE_MINUTES, KEYS } from '../storage/keys';
import { readJson, readKey, removeKey, writeKey } from '../storage/local_store';
import { normaliseServerUrl } from '../storage/session_handoff';
import { Observable } from './observable';

export class ServerHttpError extends Error {
  readonly status: number;
  readonly body: unknown;
  constructor(status: number, message: string, body: unknown) {
    super(message);
    this.name = 'ServerHttpError';
    this.status = status;
    this.body = body;
  }
}

export interface TeamSession {
  signedIn: boolean;
  user: string | null;
  role: string | null;
  mustChangePassword: boolean;
}

const SESSION_KEYS = [
  KEYS.serverToken, KEYS.serverUser, KEYS.serverRole, KEYS.serverLastAuth, KEYS.serverKeep,
  KEYS.serverMustChangePw, KEYS.serverRoles,
];

export function idleMinutes(): number {
  const n = Number(readKey(KEYS.serverIdleMins));
  return Number.isFinite(n) && n > 0 ? n : DEFAULT_IDLE_MINUTES;
}

// A stored token that has not outlived the session lifetime.
export function readTeamSession(now: number = Date.now()): TeamSession {
  const token = readKey(KEYS.serverToken);
  // The lifetime counts from the sign-in; staying signed in has none.
  const lastAuthText = readKey(KEYS.serverLastAuth);
  const lastAuth = Number(lastAuthText);
  const expired = readKey(KEYS.serverKeep) !== '1' && lastAuthText !== null
    && (!Number.isFinite(lastAuth) || now - lastAuth > idleMinutes() * 60_000);
  const alive = !!token && !expired;
  return {
    signedIn: alive,
    user: alive ? readKey(KEYS.serverUser) : null,
    role: alive ? readKey(KEYS.serverRole) : null,
    mustChangePassword: alive && readKey(KEYS.serverMustChangePw) === '1',
  };
}

export const teamSession = new Observable<TeamSession>(readTeamSession());

export function refreshTeamSession(): void {
  const next = readTeamSession();
  const prev = teamSession.get();
  if (JSON.stringify(prev) !== JSON.stringify(next)) teamSession.set(next);
}

let defaultServerUrl = '';
export function setDefaultServerUrl(url: string): void {
  defaultServerUrl = normaliseServerUrl(url);
}

export function serverUrl(): string {
  return readKey(KEYS.serverUrl) ?? defaultServerUrl;
}

export function setServerUrl(url: string): void {
  writeKey(KEYS.serverUrl, normaliseServerUrl(url));
}

async function request(path: string, body: unknown, token?: string, method: 'GET' | 'POST' | 'PUT' = 'POST'): Promise<unknown> {
  const base = serverUrl();
  if (!/^https?:\/\/[^/]+/.test(base)) throw new ServerHttpError(0, 'That is not a valid server address.', null);
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(base + path, method === 'GET'
    ? { method, headers }
    : { method, headers, body: JSON.stringify(body ?? {}) });
  const text = await response.text();
  let parsed: unknown = null;
  try {
    parsed = text ? JSON.parse(text) : null;
  } catch {
    parsed = null;
  }
  if (!response.ok) {
    const error = parsed && typeof parsed === 'object' ? (parsed as { error?: unknown }).error : undefined;
    throw new ServerHttpError(response.status, typeof error === 'string' ? error : `HTTP ${response.status}`, parsed);
  }
  return parsed;
}

interface SessionAnswer {
  token?: string; username?: string; role?: string; mustChangePassword?: boolean;
}

function storeSession(answer: SessionAnswer | null, username: string, keepSignedIn: boolean): void {
  if (!answer || typeof answer.token !== 'string') throw new ServerHttpError(502, 'The server gave no session.', answer);
  writeKey(KEYS.serverToken, answer.token);
  writeKey(KEYS.serverUser, answer.username ?? username);
  writeKey(KEYS.serverRole, answer.role ?? 'member');
  writeKey(KEYS.serverLastAuth, String(Date.now()));
  writeKey(KEYS.serverKeep, keepSignedIn ? '1' : '0');
  writeKey(KEYS.serverMustChangePw, answer.mustChangePassword ? '1' : '0');
  refreshTeamSession();
}

export async function login(username: string, password: string, keepSignedIn = true): Promise<void> {
  const answer = (await request('/v1/auth/login', { username, password, keepSignedIn })) as SessionAnswer | null;
  storeSession(answer, username, keepSignedIn);
}

// The first account of a server that has none; it becomes the team admin.
// A server that answers the registration without a session is signed in to
// with the new account.
export async function register(username: string, password: string, displayName: string, keepSignedIn = true): Promise<void> {
  const answer = (await request('/v1/auth/register', { username, password, displayName })) as SessionAnswer | null;
  if (answer && typeof answer.token === 'string') storeSession(answer, username, keepSignedIn);
  else await login(username, password, keepSignedIn);
}

export async function changePassword(oldPassword: string, newPassword: string): Promise<void> {
  const token = readKey(KEYS.serverToken) ?? undefined;
  await request('/v1/me/password', { oldPassword, newPassword }, token);
  writeKey(KEYS.serverMustChangePw, '0');
  refreshTeamSession();
}

// Ends the stored session without asking the server (a rejected token).
// Answers whether there was one to end.
export function dropTeamSession(): boolean {
  if (readKey(KEYS.serverToken) === null) return false;
  for (const k of SESSION_KEYS) removeKey(k);
  refreshTeamSession();
  return true;
}

export async function logout(): Promise<void> {
  const token = readKey(KEYS.serverToken);
  if (token) {
    try {
      await request('/v1/auth/logout', {}, token);
    } catch {
      // the outcome does not matter: the session ends here either way
    }
  }
  for (const k of SESSION_KEYS) removeKey(k);
  refreshTeamSession();
}

export function readRoles(): { functions: string[] } {
  const r = readJson<{ functions?: unknown }>(KEYS.serverRoles, {});
  return { functions: Array.isArray(r.functions) ? r.functions.filter((f): f is string => typeof f === 'string') : [] };
}
