// The checks on the paths and chip ids that chips put into REST requests:
// a chip may only reach its own part of the server's API.

export class RequestRuleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RequestRuleError';
  }
}

const DUMMY_BASE = 'http://path-rule.invalid';

export function checkPath(path: unknown, prefix: string, scope: 'caps.domain' | 'caps.flow' | 'server.papers'): string {
  const fail = () => new RequestRuleError(`${scope}: path must start with ${prefix}`);
  if (typeof path !== 'string') throw fail();
  for (const ch of path) {
    const code = ch.codePointAt(0)!;
    if (code <= 32 || code === 127 || ch === '\\') throw fail();
  }
  const cut = path.search(/[?#]/);
  const head = cut < 0 ? path : path.slice(0, cut);
  if (!head.startsWith(prefix)) throw fail();
  for (const segment of head.split('/')) {
    const plain = segment.replace(/%2e/gi, '.');
    if (plain === '.' || plain === '..') throw fail();
  }
  if (!new URL(path, DUMMY_BASE).pathname.startsWith(prefix)) throw fail();
  return path;
}

const RESERVED = new Set([
  'admin', 'app-update', 'audit', 'auth', 'directory', 'feedback-requests', 'health', 'hooks', 'incidents', 'mcp',
  'mcp-ops', 'me', 'modules', 'notifications', 'offboarding', 'payslips', 'perf', 'plugin-blobs', 'plugin-data',
  'plugin-data-admin', 'plugin-files', 'plugin-metrics', 'plugins', 'profiles', 'realtime', 'refs', 'settings',
  'team-directory', 'teams', 'timeoff', 'users', 'workspaces',
]);

export function checkDomainChip(chipId: unknown): string {
  if (typeof chipId !== 'string' || !/^[a-z][a-z0-9-]{0,63}$/.test(chipId) || RESERVED.has(chipId)) {
    throw new RequestRuleError('caps.domain: invalid plugin id');
  }
  return chipId;
}

// The caller's headers without the two the client sets itself.
export function withoutOwnHeaders(headers: Record<string, string> | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers ?? {})) {
    const lower = name.toLowerCase();
    if (lower !== 'authorization' && lower !== 'content-type') out[name] = value;
  }
  return out;
}
