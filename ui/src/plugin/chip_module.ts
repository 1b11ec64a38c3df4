// The shape a chip's UI module must have, and the registered form of a chip
// that loaded.
import type { ComponentType } from 'react';

export interface ChipModule {
  Detail?: ComponentType<Record<string, unknown>>;
  Tab?: ComponentType<Record<string, unknown>>;
  settingsViews?: unknown;
  Admin?: ComponentType<Record<string, unknown>>;
  Window?: ComponentType<Record<string, unknown>>;
  Card?: ComponentType<Record<string, unknown>>;
  agentActions?: (chipId: string, registration: unknown) => void | Promise<void>;
  activate?: (context: { manifest: unknown; baseUrl: string }) => unknown;
}

export function checkChipModule(value: unknown): ChipModule {
  if (value === null || typeof value !== 'object') throw new Error('ui.js default export is not an object');
  const m = value as ChipModule;
  if (!m.Detail && !m.Tab && !m.settingsViews && !m.Admin) {
    throw new Error('ui.js exports no Detail, Tab, settingsViews, or Admin');
  }
  return m;
}

// The folder a chip's files are served from: its UI address up to and
// including the last "/".
export function chipBaseUrl(uiUrl: string): string {
  const last = uiUrl.lastIndexOf('/');
  return last <= 0 ? uiUrl : uiUrl.slice(0, last + 1);
}

export interface ChipEntry {
  id: string;
  label: string;
  icon: string;
  subtitle: string;
  route: string;
}

const ENTRY_ID = /^[a-z0-9-]+$/;

export function tileEntries(surfaces: unknown): { entries: ChipEntry[]; entryReset?: string } | null {
  const s = surfaces && typeof surfaces === 'object' ? (surfaces as Record<string, unknown>) : {};
  const tile = s.tile && typeof s.tile === 'object' ? (s.tile as Record<string, unknown>) : null;
  if (!tile || !Array.isArray(s.entries)) return null;
  const entries: ChipEntry[] = [];
  for (const raw of s.entries as unknown[]) {
    const e = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    if (typeof e.id !== 'string' || !ENTRY_ID.test(e.id) || typeof e.label !== 'string' || e.label.trim() === ''
      || typeof e.route !== 'string') continue;
    entries.push({
      id: e.id, label: e.label.trim(), route: e.route,
      icon: typeof e.icon === 'string' ? e.icon : typeof tile.icon === 'string' ? tile.icon : '',
      subtitle: typeof e.subtitle === 'string' ? e.subtitle : '',
    });
  }
  if (entries.length === 0) return null;
  return typeof s.entryReset === 'string' ? { entries, entryReset: s.entryReset } : { entries };
}

export interface RegisteredChip {
  id: string;
  version: string;
  manifest: Record<string, unknown>;
  module: ChipModule;
  Detail?: ChipModule['Detail'];
  roleGated: boolean;
  entries?: ChipEntry[];
  entryReset?: string;
  agentActions?: ChipModule['agentActions'];
}

export function registeredChip(id: string, version: string, manifest: Record<string, unknown>, module: ChipModule): RegisteredChip {
  const surfaces = manifest.surfaces;
  const entries = tileEntries(surfaces);
  return {
    id, version, manifest, module, Detail: module.Detail, roleGated: manifest.roleGated === true,
    ...(entries ?? {}),
    ...(module.agentActions ? { agentActions: module.agentActions } : {}),
  };
}

// Whether a manifest keeps the chip's data with the company.
export function wantsCompanyStorage(manifest: Record<string, unknown>): boolean {
  const caps = manifest.capabilities as { storage?: { server?: unknown } } | undefined;
  return !!caps && typeof caps === 'object' && caps.storage?.server === 'company';
}
