// The test host of the data chips: the built-in chips' test SDK with an
// identity, and capability groups whose operations each test supplies; an
// operation a test did not supply rejects, as one without a server behind it
// does in the web build, and a subscription answers its remover.
import { vi } from 'vitest';
import { installTestSdk } from './test_sdk';

type Ops = Record<string, unknown>;

export interface DataSdkOptions {
  // null: a group this host does not have at all.
  caps?: Record<string, Ops | ((...args: never[]) => unknown) | null>;
  user?: string;
  role?: string;
  loggedIn?: boolean;
  dataServer?: boolean;
  engine?: boolean;
}

export const NOT_STUBBED = 'no server in this test';

function group(ops: Ops = {}): Ops {
  return new Proxy(ops, {
    get: (target, name: string) => {
      if (name in target) return target[name];
      if (name.startsWith('use')) return () => ({ data: null, loading: false, error: NOT_STUBBED, reload: () => {} });
      if (/^on[A-Z]/.test(name)) return () => () => {};
      return () => Promise.reject(new Error(NOT_STUBBED));
    },
  });
}

export function installDataSdk(options: DataSdkOptions = {}) {
  const cache: Record<string, unknown> = {};
  const caps = new Proxy(cache, {
    get: (_, name: string) => {
      const given = options.caps?.[name];
      if (given === null) return undefined;
      if (typeof given === 'function') return given;
      if (!(name in cache)) cache[name] = group(given as Ops | undefined);
      return cache[name];
    },
  });
  const role = options.role ?? 'member';
  return installTestSdk({
    caps,
    extra: {
      currentUser: () => options.user ?? 'ana',
      currentRole: () => role,
      isNovraAdmin: () => role === 'admin',
      isLoggedIn: () => options.loggedIn ?? true,
      hasDataServer: () => options.dataServer ?? true,
      hasEngine: () => options.engine ?? true,
      serverUrl: () => 'http://127.0.0.1:9',
      session: { set: vi.fn(), take: vi.fn(() => undefined), on: () => () => {} },
    },
  });
}
