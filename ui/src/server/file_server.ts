// The company file server: a server of the team-server kind that keeps a
// cloud company's chip data. Its session lives in local storage and counts
// only for the company it was made for.
import { Observable } from '../session/observable';
import { cloudSession } from '../session/cloud_session';
import { ServerHttpError } from '../session/team_server';
import { normaliseServerUrl } from '../storage/session_handoff';
import { readJson, removeKey, writeKey } from '../storage/local_store';

const SESSION_KEY = 'novra.storage.session';
const PROBE_TIMEOUT_MS = 4000;
const PROBE_AGAIN_MS = 1500;

export interface FileServerSession {
  org: string;
  url: string;
  token: string;
  username: string;
}

// The session token travels with every request: over plain HTTP only to
// this machine or to a private address, which the studio reaches through
// its VPN, never across the open internet.
export function plainHttpAllowed(address: string): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  if (url.protocol !== 'http:') return false;
  const host = url.hostname.replace(/^\[|\]$/g, '').toLowerCase();
  if (host === 'localhost' || host === '::1' || /^127\./.test(host)) return true;
  const m = /^(\d+)\.(\d+)\.(\d+)\.(\d+)$/.exec(host);
  if (!m) return /^f[cd][0-9a-f]{2}:/.test(host);
  const [a, b] = [Number(m[1]), Number(m[2])];
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127);
}

export class FileServer {
  readonly changes = new Observable<number>(0);
  private unreachable = false;
  private lastSeen: number | null = null;
  private configuredUrl: string | null = null;

  private touch(): void {
    this.changes.update((n) => n + 1);
  }

  setConfiguredUrl(url: string | null): void {
    const next = url ? normaliseServerUrl(url) : null;
    if (next === this.configuredUrl) return;
    this.configuredUrl = next;
    this.touch();
  }

  configured(): string | null {
    return this.configuredUrl;
  }

  session(): FileServerSession | null {
    const s = readJson<Partial<FileServerSession> | null>(SESSION_KEY, null);
    if (!s || typeof s.url !== 'string' || typeof s.token !== 'string' || typeof s.org !== 'string') return null;
    const cloud = cloudSession.state.get();
    if (cloud.status !== 'signedIn' || cloud.activeOrgId !== s.org) return null;
    if (this.configuredUrl && normaliseServerUrl(s.url) !== this.configuredUrl) return null;
    if (!plainHttpAllowed(s.url)) return null;
    return { org: s.org, url: s.url, token: s.token, username: typeof s.username === 'string' ? s.username : '' };
  }

  isUnreachable(): boolean {
    return this.unreachable;
  }

  lastSeenAt(): number | null {
    return this.lastSeen;
  }

  markReachable(): void {
    this.lastSeen = Date.now();
    if (this.unreachable) {
      this.unreachable = false;
      this.touch();
    }
  }

  drop(): void {
    removeKey(SESSION_KEY);
    this.unreachable = false;
    this.touch();
  }

  async connect(address: string, username: string, password: string, expectedHandle: string | null): Promise<void> {
    const org = cloudSession.state.get().activeOrgId;
    if (!org) throw new Error('No company is active.');
    const url = normaliseServerUrl(address);
    if (!/^https?:\/\/[^/?#]+/.test(url)) throw new Error('That is not a valid server address.');
    if (!plainHttpAllowed(url)) {
      throw new Error('A file server over plain http must be on this machine or on the studio network; use https.');
    }
    const post = (path: string, body: unknown, token?: string) => fetch(url + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
      body: JSON.stringify(body),
    });
    let response: Response;
    try {
      response = await post('/v1/auth/login', { username: username.trim(), password, keepSignedIn: true });
    } catch {
      throw new Error('Can\u2019t reach that file server from this device.');
    }
    const answer = await response.json().catch(() => null) as
      { token?: string; username?: string; mustChangePassword?: boolean; error?: unknown } | null;
    if (response.status === 401) throw new Error('That username or password is not right for this file server.');
    if (!response.ok || !answer || typeof answer.token !== 'string') {
      throw new ServerHttpError(response.status, typeof answer?.error === 'string' ? answer.error : `HTTP ${response.status}`, answer);
    }
    const name = typeof answer.username === 'string' ? answer.username : username.trim();
    if (name.trim().toLowerCase() !== (expectedHandle ?? '').trim().toLowerCase()) {
      void post('/v1/auth/logout', {}, answer.token).catch(() => {});
      throw new Error(`That file server account is ${name}, but you are signed in as ${expectedHandle || 'someone else'}.`);
    }
    writeKey(SESSION_KEY, JSON.stringify({ org, url, token: answer.token, username: name }));
    this.markReachable();
    this.touch();
  }

  async disconnect(): Promise<void> {
    const s = readJson<Partial<FileServerSession> | null>(SESSION_KEY, null);
    if (s && typeof s.url === 'string' && typeof s.token === 'string') {
      await fetch(`${s.url}/v1/auth/logout`, { method: 'POST', headers: { Authorization: `Bearer ${s.token}` } })
        .catch(() => {});
    }
    this.drop();
  }

  private async probeOnce(url: string): Promise<boolean> {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
    try {
      const r = await fetch(`${url}/v1/health`, { signal: abort.signal });
      return r.ok;
    } catch {
      return false;
    } finally {
      clearTimeout(timer);
    }
  }

  async probe(): Promise<void> {
    const s = this.session();
    if (!s) return;
    let ok = await this.probeOnce(s.url);
    if (!ok && !this.unreachable) {
      await new Promise((r) => setTimeout(r, PROBE_AGAIN_MS));
      ok = await this.probeOnce(s.url);
    }
    if (ok) this.lastSeen = Date.now();
    if (this.unreachable !== !ok) {
      this.unreachable = !ok;
      this.touch();
    }
  }

  probeSoon(): void {
    void this.probe();
  }
}

export const fileServer = new FileServer();
