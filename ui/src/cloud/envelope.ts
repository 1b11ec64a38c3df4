// The REST-over-RPC envelope: an HTTP-style request of a business chip
// carried as the arguments of one database function.

export interface Envelope {
  p_method: string;
  p_path: string;
  p_query: Record<string, string | string[]>;
  p_body: unknown;
  p_if_match: string | null;
}

const DUMMY_BASE = 'http://envelope.invalid';

export function buildEnvelope(method: string, url: string, body?: unknown, headers?: Record<string, unknown>,
  prefix?: string): Envelope {
  const parsed = new URL(url, DUMMY_BASE);
  let path = parsed.pathname;
  if (prefix && (path === prefix || path.startsWith(`${prefix}/`))) path = path.slice(prefix.length) || '/';
  const query: Record<string, string | string[]> = {};
  for (const [key, value] of parsed.searchParams) {
    const held = query[key];
    if (held === undefined) query[key] = value;
    else query[key] = Array.isArray(held) ? [...held, value] : [held, value];
  }
  let ifMatch: string | null = null;
  for (const [name, value] of Object.entries(headers ?? {})) {
    if (name.toLowerCase() === 'if-match' && typeof value === 'string') ifMatch = value;
  }
  return { p_method: method.toUpperCase(), p_path: path, p_query: query, p_body: body === undefined ? null : body, p_if_match: ifMatch };
}
