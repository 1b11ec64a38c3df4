// The company's chip catalog and what follows from it in the program: which
// registered chips are active, and which packages to install or remove.
import type { ArgsOf } from '../engine/api';
import { protocolSatisfied } from '../engine/protocol';
import type { RegisteredChip } from './chip_module';

export interface CatalogModule {
  id: string;
  enabled?: boolean;
  available?: boolean;
  latestVersion?: string;
  sha256?: string;
  signature?: string;
  downloadPath?: string;
  minAppProtocol?: string;
  teamConfig?: Record<string, unknown> | null;
  userConfig?: unknown;
  [key: string]: unknown;
}

export interface Catalog {
  revision?: unknown;
  leaseDays?: unknown;
  modules: CatalogModule[];
}

export function readCatalog(answer: unknown): Catalog | null {
  if (!answer || typeof answer !== 'object') return null;
  const raw = Array.isArray(answer) ? { modules: answer } : (answer as { modules?: unknown; revision?: unknown; leaseDays?: unknown });
  if (!Array.isArray(raw.modules)) return null;
  const modules = (raw.modules as unknown[]).filter((m): m is CatalogModule =>
    !!m && typeof m === 'object' && typeof (m as { id?: unknown }).id === 'string');
  return { revision: (raw as { revision?: unknown }).revision, leaseDays: (raw as { leaseDays?: unknown }).leaseDays, modules };
}

const met = (required: unknown) => protocolSatisfied(typeof required === 'string' ? required : null);

export function needsUpdate(chip: RegisteredChip, module: CatalogModule): boolean {
  return !(met(chip.manifest.engineApiRange) && met(module.minAppProtocol));
}

export interface ActiveModule {
  id: string;
  config?: { teamConfig: unknown; userConfig: unknown };
}

// The enabled catalog chips that loaded here and need no update, in catalog
// order, then the switched-on sideloaded chips.
export function activeList(catalog: Catalog | null, chips: Record<string, RegisteredChip>, sideloaded: readonly string[]): ActiveModule[] {
  const out: ActiveModule[] = [];
  for (const m of catalog?.modules ?? []) {
    const chip = chips[m.id];
    if (!chip || chip.roleGated || m.enabled !== true || needsUpdate(chip, m)) continue;
    const hasConfig = (m.teamConfig !== undefined && m.teamConfig !== null) || (m.userConfig !== undefined && m.userConfig !== null);
    out.push(hasConfig ? { id: m.id, config: { teamConfig: m.teamConfig ?? null, userConfig: m.userConfig ?? null } } : { id: m.id });
  }
  for (const id of sideloaded) if (!out.some((a) => a.id === id)) out.push({ id });
  return out;
}

export function pendingChips(catalog: Catalog | null, chips: Record<string, RegisteredChip>): string[] {
  return (catalog?.modules ?? [])
    .filter((m) => m.enabled === true && typeof m.latestVersion === 'string' && met(m.minAppProtocol) && !chips[m.id])
    .map((m) => m.id);
}

export interface InstalledState {
  id: string;
  version?: string;
  status?: string;
  sideload?: boolean;
}

export interface InstallPlan {
  install: ArgsOf<'install_plugin'>[];
  remove: string[];
}

export function installPlan(catalog: Catalog, state: InstalledState[], mode: 'cloud' | 'team',
  team: { serverUrl: string; token: string | null }): InstallPlan {
  const installed = new Map<string, string | undefined>();
  const sideloaded = new Set<string>();
  for (const s of state) {
    if (s.status !== 'corrupt') installed.set(s.id, s.version);
    if (s.sideload === true) sideloaded.add(s.id);
  }
  const install: ArgsOf<'install_plugin'>[] = [];
  for (const m of catalog.modules) {
    if (sideloaded.has(m.id) || (m.available !== true && m.enabled !== true)) continue;
    if (typeof m.latestVersion !== 'string' || typeof m.sha256 !== 'string' || !met(m.minAppProtocol)) continue;
    if (installed.get(m.id) === m.latestVersion) continue;
    if (mode === 'cloud') {
      if (typeof m.signature !== 'string' || typeof m.downloadPath !== 'string') continue;
      install.push({ id: m.id, version: m.latestVersion, sha256: m.sha256, downloadPath: m.downloadPath, signature: m.signature });
    } else {
      install.push({ id: m.id, version: m.latestVersion, sha256: m.sha256, serverUrl: team.serverUrl, token: team.token });
    }
  }
  const wanted = new Set(catalog.modules.filter((m) => m.available === true || m.enabled === true).map((m) => m.id));
  const remove = state.filter((s) => !sideloaded.has(s.id) && !wanted.has(s.id)).map((s) => s.id);
  return { install, remove };
}

export type LeaseState = 'none' | 'valid' | 'expired';

export function leaseState(lastSync: number | null, leaseDays: number, now: number): LeaseState {
  if (lastSync === null) return 'none';
  return now - lastSync <= leaseDays * 86_400_000 ? 'valid' : 'expired';
}
