import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadBuiltInChips, type BuiltInChip } from '../../src/plugin/fixture_loader';
import { chipRegistry, loadedVersions } from '../../src/plugin/registry';

const storage = vi.hoisted(() => new Map<string, boolean>());
vi.mock('../../src/server/team_client', () => ({
  setCompanyStorage: (id: string, wanted: boolean) => storage.set(id, wanted),
}));

const Detail = () => null;
const chip = (id: string, extra: Record<string, unknown> = {}, url: string | null = `/assets/ui-${id}.js`): BuiltInChip => ({
  id, manifest: { id, version: `1.0.${id.length}`, label: id, ...extra }, url,
});

beforeEach(() => chipRegistry.set({ chips: {}, failures: {} }));
afterEach(() => vi.restoreAllMocks());

describe('loading the built-in chips of the web build', () => {
  it('registers each chip with a module, in order, and never activates them', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const activate = vi.fn();
    const modules: Record<string, unknown> = {
      '/assets/ui-alpha.js': { Detail, activate },
      '/assets/ui-vault.js': { Detail, Card: Detail },
      '/assets/ui-broken.js': new Error('NovraSDK.react missing'),
      '/assets/ui-cardonly.js': { Card: Detail },
    };
    const imported: string[] = [];
    const failures: [string, string, string][] = [];
    await loadBuiltInChips([
      chip('alpha'),
      chip('broken'),
      chip('cardonly'),
      chip('lighting', { assetPack: true }),
      chip('noui', {}, null),
      chip('vault', { capabilities: { storage: { server: 'company', required: true } } }),
    ], {
      importModule: async (url) => {
        imported.push(url);
        const m = modules[url];
        if (m instanceof Error) throw m;
        return { default: m };
      },
      reportFailure: (id, version, message) => failures.push([id, version ?? '', message]),
    });
    expect(imported).toEqual(['/assets/ui-alpha.js', '/assets/ui-broken.js', '/assets/ui-cardonly.js', '/assets/ui-vault.js']);
    expect(Object.keys(chipRegistry.get().chips)).toEqual(['alpha', 'vault']);
    expect(loadedVersions()).toEqual([{ id: 'alpha', version: '1.0.5' }, { id: 'vault', version: '1.0.5' }]);
    expect(activate).not.toHaveBeenCalled();
    expect(failures).toEqual([
      ['broken', '1.0.6', 'NovraSDK.react missing'],
      ['cardonly', '1.0.8', 'ui.js exports no Detail, Tab, settingsViews, or Admin'],
    ]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual(['[plugins] failed to load fixture broken', '[plugins] failed to load fixture cardonly']);
    expect([...storage]).toEqual([['alpha', false], ['vault', true]]);
  });
});
