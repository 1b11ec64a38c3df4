// A host SDK for rendering the data chips in tests: the interface's own kit,
// the identity a test names, and capability groups whose operations each
// test supplies; an operation a test did not supply rejects, as an
// operation without a server behind it does in the web build.
import { vi } from 'vitest';
import { kit } from '../../src/plugin/sdk/kit';

type Ops = Record<string, unknown>;

export interface TestSdkOptions {
  caps?: Record<string, Ops | ((...args: never[]) => unknown)>;
  user?: string;
  role?: string;
  functions?: string[];
  loggedIn?: boolean;
  dataServer?: boolean;
}

export const NOT_STUBBED = 'no server in this test';

function group(ops: Ops = {}): Ops {
  return new Proxy(ops, {
    get: (target, name: string) => {
      if (name in target) return target[name];
      if (name.startsWith('use')) return () => ({ data: null, loading: false, error: NOT_STUBBED, reload: () => {} });
      // Subscriptions answer their remover, as the host's do.
      if (/^on[A-Z]/.test(name)) return () => () => {};
      return () => Promise.reject(new Error(NOT_STUBBED));
    },
  });
}

export function installTestSdk(options: TestSdkOptions = {}) {
  const caps = new Proxy({} as Record<string, Ops>, {
    get: (cache, name: string) => {
      const given = options.caps?.[name];
      if (typeof given === 'function') return given;
      if (!(name in cache)) cache[name] = group(given);
      return cache[name];
    },
  });
  const sdk = {
    ui: kit,
    caps,
    currentUser: () => options.user ?? 'ana',
    currentRole: () => options.role ?? 'member',
    isNovraAdmin: () => (options.role ?? 'member') === 'admin',
    currentFunctions: () => [...(options.functions ?? [])],
    hasFunction: (f: string) => (options.functions ?? []).includes(f),
    isLoggedIn: () => options.loggedIn ?? true,
    hasDataServer: () => options.dataServer ?? true,
    hasEngine: () => false,
    serverUrl: () => 'http://127.0.0.1:9',
    onLogin: () => () => {},
    onLogout: () => () => {},
    onRoleChange: () => () => {},
    onDataServer: () => () => {},
    session: { set: vi.fn(), take: vi.fn(() => undefined), on: () => () => {} },
  };
  (globalThis as { NovraSDK?: unknown }).NovraSDK = sdk;
  return sdk;
}

export function removeTestSdk() {
  delete (globalThis as { NovraSDK?: unknown }).NovraSDK;
}
