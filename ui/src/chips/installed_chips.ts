// The installed chips as the program lists them, reloaded whenever the
// program says they changed. Answers can arrive out of order when chips
// change quickly; only the newest request counts.
import { api } from '../engine/api';
import { hasEngine } from '../engine/ipc';
import { onEngineEventOf } from '../engine/events';
import { Observable } from '../session/observable';
import { chipRegistry } from '../plugin/registry';

export interface InstalledChip {
  id: string;
  status: string;
  reason?: unknown;
  manifest?: { label?: unknown; name?: unknown; [key: string]: unknown };
}

export interface InstalledChips {
  state: 'loading' | 'ready' | 'error';
  entries: InstalledChip[];
}

export const installedChips = new Observable<InstalledChips>({ state: 'loading', entries: [] });

let latest = 0;
export async function reloadInstalledChips(): Promise<void> {
  const ticket = ++latest;
  try {
    const entries = await api.plugins.listInstalled();
    if (ticket !== latest) return;
    const list = Array.isArray(entries) ? (entries as InstalledChip[]).filter((e) => e && typeof e.id === 'string') : [];
    installedChips.set({ state: 'ready', entries: list });
  } catch (failure) {
    if (ticket !== latest) return;
    console.warn('[plugins] plugins_list_installed failed', failure);
    installedChips.set({ state: 'error', entries: [] });
  }
}

export function startInstalledChips(): void {
  if (!hasEngine()) {
    // The web build lists the built-in chips as they register in the page.
    const fromRegistry = () => installedChips.set({ state: 'ready', entries: builtInEntries() });
    fromRegistry();
    chipRegistry.subscribe(fromRegistry);
    return;
  }
  void onEngineEventOf('pluginsChanged', () => {
    reloadInstalledChips().catch((e: unknown) => console.warn('[plugins] loadInstalledPlugins crashed', e));
  });
  void reloadInstalledChips();
}

function builtInEntries(): InstalledChip[] {
  return Object.values(chipRegistry.get().chips).map((c) => ({
    id: c.id, status: 'ok', manifest: { ...c.manifest, name: c.manifest.label },
  }));
}

// The manifest's `label` names a chip; older packages carry only `name`.
export function chipLabel(entry: InstalledChip): string {
  for (const name of [entry.manifest?.label, entry.manifest?.name]) {
    if (typeof name === 'string' && name.trim() !== '') return name.trim();
  }
  return entry.id;
}
