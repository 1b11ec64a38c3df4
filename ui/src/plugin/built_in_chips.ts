// The chips compiled into this build of the interface (the build's
// "virtual:built-in-chips" module), loaded when the page has no engine.
import { builtInChips } from 'virtual:built-in-chips';
import { loadBuiltInChips } from './fixture_loader';
import { shellLoaderDeps } from './loader';

export function startBuiltInChips(): Promise<void> {
  const deps = {
    importModule: (url: string) => import(/* @vite-ignore */ url) as Promise<{ default?: unknown }>,
    reportFailure: shellLoaderDeps.reportFailure,
  };
  return loadBuiltInChips(builtInChips, deps).catch((e: unknown) => console.warn('[plugins] loadInstalledPlugins crashed', e));
}
