// Chips whose manifest keeps their data on the company file server: their
// data, files and blobs go there while the interface is in cloud mode.
import { currentMode } from './mode';

const companyStorageChips = new Set<string>();
export function setCompanyStorage(chipId: string, wanted: boolean): void {
  if (wanted) companyStorageChips.add(chipId);
  else companyStorageChips.delete(chipId);
}
export function usesCompanyStorage(chipId: string): boolean {
  const id = chipId === 'painter-bridge' ? 'vault' : chipId;
  return currentMode() === 'cloud' && companyStorageChips.has(id);
}
