// The host SDK the chips' screens see while the intro is captured: the
// page's React and kit, signed in as a member of the made-up studio, with a
// flow API that answers from its records. Every other operation of a group
// answers nothing, as an idle server would.
import * as react from 'react';
import * as jsxRuntime from 'react/jsx-runtime';
import { kit } from '../../src/plugin/sdk/kit';
import { flowAnswer } from './studio_records';

type Ops = Record<string, unknown>;

function idleGroup(ops: Ops = {}): Ops {
  return new Proxy(ops, {
    get: (target, name: string) => {
      if (name in target) return target[name];
      if (name.startsWith('use')) return () => ({ data: null, loading: false, error: null, reload: () => {} });
      if (/^on[A-Z]/.test(name)) return () => () => {};
      return async () => null;
    },
  });
}

export function installCaptureSdk(): void {
  const groups: Record<string, Ops> = {
    flow: idleGroup({ call: async (method: string, path: string, body?: unknown) => flowAnswer(method, path, body) }),
  };
  const caps = new Proxy(groups, {
    get: (target, name: string) => (target[name] ??= idleGroup()),
  });
  (globalThis as { NovraSDK?: unknown }).NovraSDK = {
    react, jsxRuntime, reactJsxRuntime: jsxRuntime, ui: kit, caps, api: {},
    hasEngine: () => false,
    currentUser: () => 'ana',
    currentRole: () => 'member',
    isNovraAdmin: () => false,
    isLoggedIn: () => true,
    hasDataServer: () => true,
    serverUrl: () => 'http://127.0.0.1:9',
    session: { set: () => {}, take: () => undefined, on: () => () => {} },
    onDataServer: () => () => {},
    onLogout: () => () => {},
  };
}
