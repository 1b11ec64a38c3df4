// Loads the web build's built-in chips into this page: outside the desktop
// shell there are no installed packages, so the chips compiled into the
// interface stand in for them. Each module is imported on its own, checked
// and registered; one that fails is reported and left out.
import { errorMessage } from '../engine/errors';
import { setCompanyStorage } from '../server/team_client';
import { checkChipModule, registeredChip, wantsCompanyStorage } from './chip_module';
import { registerChip } from './registry';
import { assetPacks, type LoaderDeps } from './loader';

export interface BuiltInChip {
  id: string;
  manifest: Record<string, unknown>;
  // The chip's module in the interface's assets; null for a chip without one.
  url: string | null;
}

export type FixtureDeps = Pick<LoaderDeps, 'importModule' | 'reportFailure'>;

// The web build keeps a built-in asset pack's files under this address.
export const builtInPackBase = (id: string) => `/plugins/${id}/`;

export async function loadBuiltInChips(chips: readonly BuiltInChip[], deps: FixtureDeps): Promise<void> {
  for (const chip of chips) {
    if (chip.manifest.assetPack === true) {
      assetPacks.set(chip.id, builtInPackBase(chip.id));
      continue;
    }
    if (!chip.url) continue;
    const version = typeof chip.manifest.version === 'string' ? chip.manifest.version : '';
    try {
      const module = checkChipModule((await deps.importModule(chip.url, { id: chip.id, version, manifest: chip.manifest, url: chip.url })).default);
      setCompanyStorage(chip.id, wantsCompanyStorage(chip.manifest));
      registerChip(registeredChip(chip.id, version, chip.manifest, module));
    } catch (failure) {
      console.warn(`[plugins] failed to load fixture ${chip.id}`, failure);
      deps.reportFailure(chip.id, version, errorMessage(failure), failure instanceof Error ? failure.stack : undefined);
    }
  }
}
