// A host SDK for built-in chip tests: the page's React and element runtime,
// the real kit or none, and capability operations the test provides.
import * as react from 'react';
import * as jsxRuntime from 'react/jsx-runtime';
import { kit } from '../../src/plugin/sdk/kit';

export interface TestSdkOptions {
  // false: a host without the kit, so chips draw their fallbacks.
  kit?: boolean;
  caps?: Record<string, unknown>;
  api?: Record<string, unknown>;
  extra?: Record<string, unknown>;
}

export function installTestSdk(options: TestSdkOptions = {}): Record<string, unknown> {
  const sdk = {
    react, jsxRuntime, reactJsxRuntime: jsxRuntime,
    ui: options.kit === false ? { kitVersion: 1, kitFeatures: [] } : kit,
    caps: options.caps ?? {},
    api: options.api ?? {},
    hasEngine: () => false,
    ...options.extra,
  };
  (globalThis as { NovraSDK?: unknown }).NovraSDK = sdk;
  return sdk;
}

export function removeTestSdk(): void {
  delete (globalThis as { NovraSDK?: unknown }).NovraSDK;
}
