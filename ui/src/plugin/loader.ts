// Loads the chips installed in the program into this page: each chip's UI
// module is imported from the chip scheme, checked, activated and registered.
// A chip that fails is reported and left out; the others still load.
import { invokeRaw } from '../engine/ipc';
import { errorMessage } from '../engine/errors';
import { onEngineEventOf } from '../engine/events';
import { clientReports, errorRecord } from '../cloud/client_reports';
import { setCompanyStorage } from '../server/team_client';
import { checkChipModule, chipBaseUrl, registeredChip, wantsCompanyStorage } from './chip_module';
import { recordLoadFailure, registerChip } from './registry';
import { framedModule } from './chip_frames';
import type { FrameChip } from './chip_frame_host';

export interface InstalledEntry {
  id: string;
  version?: string;
  status?: string;
  reason?: string;
  uiUrl?: string;
  manifest?: Record<string, unknown>;
}

export interface LoaderDeps {
  listInstalled: () => Promise<unknown>;
  // The chip's module as this page holds it; `chip` says whose it is.
  importModule: (url: string, chip: FrameChip) => Promise<{ default?: unknown }>;
  reportFailure: (id: string, version: string | undefined, message: string, stack?: string) => void;
}

// Chips whose files are an asset pack, by id: the base address of their files.
export const assetPacks = new Map<string, string>();

function reportLoadFailure(id: string, version: string | undefined, message: string, stack?: string): void {
  recordLoadFailure(id, message);
  clientReports.report(errorRecord({ stage: 'load', chipId: id, chipVersion: version, message, stack }));
}

export const shellLoaderDeps: LoaderDeps = {
  listInstalled: () => invokeRaw('plugins_list_installed'),
  // A chip's code runs in a frame of its own, never in this page.
  importModule: (_url, chip) => framedModule(chip, true),
  reportFailure: reportLoadFailure,
};

export async function loadInstalledChips(deps: LoaderDeps = shellLoaderDeps): Promise<void> {
  assetPacks.clear();
  let list: unknown;
  try {
    list = await deps.listInstalled();
  } catch (failure) {
    console.warn('[plugins] plugins_list_installed failed', failure);
    return;
  }
  const entries = Array.isArray(list) ? (list as InstalledEntry[]).filter((e) => e && typeof e.id === 'string') : [];
  for (const entry of entries) {
    if (entry.status !== 'ok') {
      deps.reportFailure(entry.id, entry.version, `${String(entry.status)}: ${entry.reason ?? ''}`);
      continue;
    }
    if (!entry.uiUrl || !entry.manifest) continue;
    const manifest = entry.manifest;
    const baseUrl = chipBaseUrl(entry.uiUrl);
    if (manifest.assetPack === true) {
      assetPacks.set(entry.id, baseUrl);
      continue;
    }
    try {
      const version = entry.version ?? String(manifest.version ?? '');
      const module = checkChipModule((await deps.importModule(entry.uiUrl, { id: entry.id, version, manifest, url: entry.uiUrl })).default);
      setCompanyStorage(entry.id, wantsCompanyStorage(manifest));
      if (typeof module.activate === 'function') await module.activate({ manifest, baseUrl });
      registerChip(registeredChip(entry.id, version, manifest, module));
    } catch (failure) {
      console.warn(`[plugins] failed to load ${entry.id} from ${entry.uiUrl}`, failure);
      deps.reportFailure(entry.id, entry.version, errorMessage(failure), failure instanceof Error ? failure.stack : undefined);
    }
  }
}

let firstLoad: Promise<void> | null = null;

// The page's first load; activation waits for it.
export function firstChipLoad(): Promise<void> {
  return firstLoad ?? Promise.resolve();
}

// `ready`: what must be in place before a chip module is imported (the
// page's chip host SDK).
export function startChipLoading(onReloaded?: () => void, ready: () => Promise<void> = () => Promise.resolve()): void {
  const run = () =>
    ready()
      .then(() => loadInstalledChips())
      .catch((e: unknown) => console.warn('[plugins] loadInstalledPlugins crashed', e));
  firstLoad = run();
  void onEngineEventOf('pluginsChanged', () => {
    void run().then(() => onReloaded?.());
  });
}
