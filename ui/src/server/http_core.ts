// The request core of the team-server client: every request goes to the
// team server or to the company's file server with that target's bearer
// token, passes the VPN gate, and fails with a ServerHttpError that carries
// the status, the parsed body and the server's own message.
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { dropTeamSession, serverUrl, ServerHttpError } from '../session/team_server';
import { fileServer } from './file_server';
import { vpnBlockReason, vpnWaiting, VPN_NOT_CONNECTED } from './vpn_gate';

export type Target = 'team' | 'files';

export interface RequestOptions {
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;        // sent as JSON
  raw?: BodyInit;        // sent as it is, with `contentType`
  contentType?: string;
  keepalive?: boolean;
}

export function serverErrorMessage(status: number, body: unknown): string {
  const error = body && typeof body === 'object' ? (body as { error?: unknown }).error : undefined;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    const { message, code } = error as { message?: unknown; code?: unknown };
    if (typeof message === 'string' && message !== '') return message;
    if (typeof code === 'string' && code !== '') return code;
  }
  return `HTTP ${status}`;
}

function base(target: Target): { url: string; token: string | null } {
  if (target === 'team') return { url: serverUrl(), token: readKey(KEYS.serverToken) };
  const s = fileServer.session();
  if (!s) {
    throw new ServerHttpError(503, 'The company file server is not connected',
      { error: 'storage_not_connected', code: 'storage_not_connected' });
  }
  return { url: s.url, token: s.token };
}

export async function rawRequest(target: Target, path: string, options: RequestOptions = {}): Promise<Response> {
  const { url, token } = base(target);
  const headers: Record<string, string> = { ...(options.headers ?? {}) };
  let body: BodyInit | undefined;
  if (options.raw !== undefined) {
    body = options.raw;
    if (options.contentType) headers['Content-Type'] = options.contentType;
  } else if (options.body !== undefined) {
    body = JSON.stringify(options.body);
    headers['Content-Type'] = 'application/json';
  } else if (options.contentType) {
    headers['Content-Type'] = options.contentType;
  }
  if (token) headers.Authorization = `Bearer ${token}`;
  const blocked = vpnBlockReason();
  if (blocked) throw new Error(blocked);
  let response: Response;
  try {
    response = await fetch(url + path, {
      method: options.method ?? 'GET', headers, body, ...(options.keepalive ? { keepalive: true } : {}),
    });
  } catch (failure) {
    if (target === 'team' && vpnWaiting()) throw new Error(VPN_NOT_CONNECTED);
    if (target === 'files') fileServer.probeSoon();
    throw failure;
  }
  if (target === 'files') fileServer.markReachable();
  if (response.ok) return response;
  const text = await response.text().catch(() => '');
  let parsed: unknown;
  try {
    parsed = text ? JSON.parse(text) : undefined;
  } catch {
    parsed = undefined;
  }
  // A rejected token ends that target's session, except on the sign-in paths.
  if (response.status === 401 && token && !path.startsWith('/v1/auth/')) {
    if (target === 'team') dropTeamSession();
    else fileServer.drop();
  }
  throw new ServerHttpError(response.status, serverErrorMessage(response.status, parsed), parsed);
}

export async function jsonRequest<T = unknown>(target: Target, path: string, options: RequestOptions = {}): Promise<T> {
  const response = await rawRequest(target, path, { ...options, contentType: options.raw ? options.contentType : 'application/json' });
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  return (text ? JSON.parse(text) : undefined) as T;
}

export const enc = encodeURIComponent;
