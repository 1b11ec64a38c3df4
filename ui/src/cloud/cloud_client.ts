// The page's cloud client above the program's cloud commands: database calls
// under the retry procedure, company-scoped calls that carry the active
// company, and downloads of stored files.
import { api } from '../engine/api';
import { EngineApiError } from '../engine/errors';
import { cloudSession } from '../session/cloud_session';
import { isIdempotent } from './idempotency';
import { realClock, withRetry, type RetryClock } from './retry';

export type RpcArgs = Record<string, unknown>;

export interface CloudClientDeps {
  rpc: (name: string, args: RpcArgs) => Promise<unknown>;
  activeOrg: () => string | null;
  clock?: RetryClock;
}

export const NOT_SIGNED_IN = 'cloud:not_signed_in: no Novra Cloud company is active';

export class CloudClient {
  private readonly deps: CloudClientDeps;
  constructor(deps: CloudClientDeps) {
    this.deps = deps;
  }

  // Any database function, with the arguments as given.
  rpc<T = unknown>(name: string, args: RpcArgs = {}): Promise<T> {
    return withRetry(() => this.deps.rpc(name, args) as Promise<T>, isIdempotent(name, args), this.deps.clock ?? realClock);
  }

  // A function of the active company: `p_org` is added.
  companyCall<T = unknown>(name: string, args: RpcArgs = {}): Promise<T> {
    const org = this.deps.activeOrg();
    if (!org) return Promise.reject(new EngineApiError('invalidState', NOT_SIGNED_IN));
    return this.rpc<T>(name, { ...args, p_org: org });
  }

  // A download of a stored file, repeated like an idempotent call.
  download<T>(bucket: 'flow-files' | 'plugin-files', run: () => Promise<T>): Promise<T> {
    return withRetry(run, isIdempotent(`download:${bucket}`), this.deps.clock ?? realClock);
  }
}

export const cloudClient = new CloudClient({
  rpc: (name, args) => api.cloud.rpc({ name, args }),
  activeOrg: () => {
    const s = cloudSession.state.get();
    return s.status === 'signedIn' ? s.activeOrgId : null;
  },
});
