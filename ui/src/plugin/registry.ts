// The chips that loaded in this page, and those that failed, by id. The
// registry only grows while the page lives: a reload replaces entries.
import { Observable } from '../session/observable';
import type { RegisteredChip } from './chip_module';

export interface Registry {
  chips: Record<string, RegisteredChip>;
  failures: Record<string, string>;
}

export const chipRegistry = new Observable<Registry>({ chips: {}, failures: {} });

export function registerChip(chip: RegisteredChip): void {
  const r = chipRegistry.get();
  const failures = { ...r.failures };
  delete failures[chip.id];
  chipRegistry.set({ chips: { ...r.chips, [chip.id]: chip }, failures });
}

export function recordLoadFailure(id: string, message: string): void {
  const r = chipRegistry.get();
  chipRegistry.set({ ...r, failures: { ...r.failures, [id]: message } });
}

export function registeredChipOf(id: string): RegisteredChip | undefined {
  return chipRegistry.get().chips[id];
}

const VERSION_ID = /^[a-z0-9][a-z0-9_-]{0,39}$/;
// The loaded chips as the client reports list them, sorted by id.
export function loadedVersions(): { id: string; version: string }[] {
  return Object.values(chipRegistry.get().chips)
    .filter((c) => VERSION_ID.test(c.id))
    .map((c) => ({ id: c.id, version: c.version }))
    .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}
