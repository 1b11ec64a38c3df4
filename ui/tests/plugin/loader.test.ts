import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { assetPacks, loadInstalledChips, type InstalledEntry, type LoaderDeps } from '../../src/plugin/loader';
import { chipBaseUrl, tileEntries } from '../../src/plugin/chip_module';
import { chipRegistry, loadedVersions } from '../../src/plugin/registry';
import { activeList, installPlan, leaseState, pendingChips, type Catalog } from '../../src/plugin/catalog';
import type { RegisteredChip } from '../../src/plugin/chip_module';

const Detail = () => null;
const manifest = (id: string, extra: Record<string, unknown> = {}) => ({ id, version: '1.0.0', ...extra });
const ok = (id: string, extra: Partial<InstalledEntry> = {}): InstalledEntry => ({
  id, version: '1.0.0', status: 'ok', uiUrl: `novra-plugin://localhost/${id}/1.0.0/ui.js`, manifest: manifest(id), ...extra,
});

function loaderWith(entries: InstalledEntry[], modules: Record<string, unknown>) {
  const failures: [string, string][] = [];
  const imported: string[] = [];
  const deps: LoaderDeps = {
    listInstalled: async () => entries,
    importModule: async (url) => {
      imported.push(url);
      const m = modules[url];
      if (m instanceof Error) throw m;
      return { default: m };
    },
    reportFailure: (id, _v, message) => failures.push([id, message]),
  };
  return { deps, failures, imported };
}

beforeEach(() => chipRegistry.set({ chips: {}, failures: {} }));
afterEach(() => vi.restoreAllMocks());

describe('loading installed chips', () => {
  it('registers the chips whose module has a view, and reports the others with their reason', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const activate = vi.fn(async () => {});
    const url = (id: string) => `novra-plugin://localhost/${id}/1.0.0/ui.js`;
    const { deps, failures, imported } = loaderWith([
      ok('good'),
      { id: 'rotten', status: 'corrupt', reason: 'bad digest' },
      ok('no-page', { uiUrl: undefined }),
      ok('card-only'),
      ok('admin-only'),
      ok('thrower'),
      ok('not-object'),
      ok('pack', { manifest: manifest('pack', { assetPack: true }), uiUrl: 'novra-plugin://localhost/pack/1.0.0/ui.js' }),
    ], {
      [url('good')]: { Detail, activate },
      [url('card-only')]: { Card: Detail },
      [url('admin-only')]: { Admin: Detail },
      [url('thrower')]: new Error('NovraSDK global missing: load this chip inside Novra'),
      [url('not-object')]: 'text',
    });
    await loadInstalledChips(deps);
    expect(Object.keys(chipRegistry.get().chips).sort()).toEqual(['admin-only', 'good']);
    expect(failures).toEqual([
      ['rotten', 'corrupt: bad digest'],
      ['card-only', 'ui.js exports no Detail, Tab, settingsViews, or Admin'],
      ['thrower', 'NovraSDK global missing: load this chip inside Novra'],
      ['not-object', 'ui.js default export is not an object'],
    ]);
    expect(activate).toHaveBeenCalledWith({ manifest: manifest('good'), baseUrl: 'novra-plugin://localhost/good/1.0.0/' });
    expect(imported).not.toContain(url('pack'));
    expect(assetPacks.get('pack')).toBe('novra-plugin://localhost/pack/1.0.0/');
    expect(loadedVersions()).toEqual([{ id: 'admin-only', version: '1.0.0' }, { id: 'good', version: '1.0.0' }]);
  });

  it('loads nothing when the program cannot list its chips', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await loadInstalledChips({ ...loaderWith([], {}).deps, listInstalled: async () => { throw new Error('gone'); } });
    expect(warn).toHaveBeenCalledWith('[plugins] plugins_list_installed failed', expect.any(Error));
    expect(chipRegistry.get().chips).toEqual({});
  });

  it.each([
    ['novra-plugin://localhost/a/1/ui.js', 'novra-plugin://localhost/a/1/'],
    ['/ui.js', '/ui.js'],
    ['ui.js', 'ui.js'],
  ])('the base of %s is %s', (url, base) => {
    expect(chipBaseUrl(url)).toBe(base);
  });

  it('keeps only tile entries with plain ids, a label and a route', () => {
    const got = tileEntries({
      tile: { icon: 'grid' },
      entries: [
        { id: 'docs', label: ' Docs ', route: 'section/docs' },
        { id: 'Bad', label: 'x', route: 'r' }, { id: 'a_b', label: 'x', route: 'r' },
        { id: 'blank', label: '  ', route: 'r' }, { id: 'noroute', label: 'x' },
      ],
      entryReset: 'section/all',
    });
    expect(got).toEqual({ entries: [{ id: 'docs', label: 'Docs', route: 'section/docs', icon: 'grid', subtitle: '' }], entryReset: 'section/all' });
    expect(tileEntries({ tile: {}, entries: [{ id: 'Bad', label: 'x', route: 'r' }], entryReset: 'x' })).toBeNull();
  });
});

const chip = (id: string, engineApiRange?: string, roleGated = false): RegisteredChip => ({
  id, version: '1', manifest: { id, ...(engineApiRange ? { engineApiRange } : {}) }, module: {}, roleGated,
});

describe('activation from the catalog', () => {
  const catalog: Catalog = {
    revision: 7,
    modules: [
      { id: 'old-range', enabled: true },
      { id: 'new-major', enabled: true },
      { id: 'new-minor', enabled: true },
      { id: 'app-too-old', enabled: true, minAppProtocol: '0.29.0' },
      { id: 'off', enabled: false },
      { id: 'gated', enabled: true },
      { id: 'configured', enabled: true, teamConfig: { tier: 'mega' } },
      { id: 'not-here', enabled: true, latestVersion: '2.0.0' },
    ],
  };
  const chips = Object.fromEntries([
    chip('old-range', '0.9.0'), chip('new-major', '1.0.0'), chip('new-minor', '0.29.0'), chip('app-too-old'), chip('off'),
    chip('gated', undefined, true), chip('configured'),
  ].map((c) => [c.id, c]));

  it('activates enabled chips that need no update, then the switched-on sideloaded ones', () => {
    expect(activeList(catalog, chips, ['side', 'old-range'])).toEqual([
      { id: 'old-range' },
      { id: 'configured', config: { teamConfig: { tier: 'mega' }, userConfig: null } },
      { id: 'side' },
    ]);
    expect(activeList(null, chips, ['side'])).toEqual([{ id: 'side' }]);
  });

  it('lists enabled chips with a version this build can run that did not load', () => {
    expect(pendingChips(catalog, chips)).toEqual(['not-here']);
  });

  it.each([
    { name: 'a team server install carries its address and token', mode: 'team' as const,
      modules: [{ id: 'a', available: true, latestVersion: '2', sha256: 'd' }],
      want: [{ id: 'a', version: '2', sha256: 'd', serverUrl: 'http://team', token: 't' }] },
    { name: 'the cloud needs a signature and a download path', mode: 'cloud' as const,
      modules: [{ id: 'a', available: true, latestVersion: '2', sha256: 'd' },
        { id: 'b', enabled: true, latestVersion: '2', sha256: 'd', signature: 's', downloadPath: 'p' }],
      want: [{ id: 'b', version: '2', sha256: 'd', downloadPath: 'p', signature: 's' }] },
    { name: 'same version, sideloaded, unavailable and too new are skipped', mode: 'team' as const,
      modules: [{ id: 'same', available: true, latestVersion: '1', sha256: 'd' },
        { id: 'side', available: true, latestVersion: '2', sha256: 'd' },
        { id: 'hidden', available: false, enabled: false, latestVersion: '2', sha256: 'd' },
        { id: 'future', available: true, latestVersion: '2', sha256: 'd', minAppProtocol: '1.0.0' }],
      want: [] },
  ])('$name', ({ mode, modules, want }) => {
    const state = [{ id: 'same', version: '1', status: 'ok' }, { id: 'side', version: '1', status: 'ok', sideload: true }];
    expect(installPlan({ modules }, state, mode, { serverUrl: 'http://team', token: 't' }).install).toEqual(want);
  });

  it('removes installed chips the catalog no longer offers, never sideloaded ones', () => {
    const state = [{ id: 'kept', status: 'ok' }, { id: 'gone', status: 'ok' }, { id: 'side', status: 'ok', sideload: true },
      { id: 'broken', status: 'corrupt' }];
    expect(installPlan({ modules: [{ id: 'kept', available: true }] }, state, 'team', { serverUrl: '', token: null }).remove)
      .toEqual(['gone', 'broken']);
  });

  it('reads the offline lease', () => {
    const day = 86_400_000;
    expect(leaseState(null, 30, 0)).toBe('none');
    expect(leaseState(0, 30, 30 * day)).toBe('valid');
    expect(leaseState(0, 30, 30 * day + 1)).toBe('expired');
  });
});
