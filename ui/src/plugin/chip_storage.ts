// Each chip's own storage, as its frames see localStorage: kept by the host
// page per chip id under a key of its own, so it survives reloads and goes
// with the chip, and no frame ever sees the host's keys or another chip's.
import { readJson, removeKey, writeKey } from '../storage/local_store';

const PREFIX = 'novra.chipStorage.';

export function chipStorageKey(chipId: string): string {
  return `${PREFIX}${chipId}`;
}

export function readChipStorage(chipId: string): [string, string][] {
  const stored = readJson<unknown>(chipStorageKey(chipId), null);
  if (!Array.isArray(stored)) return [];
  return stored.filter((e): e is [string, string] =>
    Array.isArray(e) && e.length === 2 && typeof e[0] === 'string' && typeof e[1] === 'string');
}

export function writeChipStorage(chipId: string, items: readonly [string, string][]): void {
  if (items.length === 0) removeKey(chipStorageKey(chipId));
  else writeKey(chipStorageKey(chipId), JSON.stringify(items));
}

export function removeChipStorage(chipId: string): void {
  removeKey(chipStorageKey(chipId));
}
