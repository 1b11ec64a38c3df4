// Keeps the page in step with the company's chip catalog: it syncs on
// sign-in, company changes, focus and every few minutes, tells the program
// which chips are active, and installs and removes packages to match.
import { removeChipStorage } from './chip_storage';
import { api } from '../engine/api';
import { hasEngine } from '../engine/ipc';
import { Observable } from '../session/observable';
import { cloudSession } from '../session/cloud_session';
import { serverUrl, teamSession } from '../session/team_server';
import { KEYS } from '../storage/keys';
import { readJson, readKey, writeKey } from '../storage/local_store';
import { fileServer } from '../server/file_server';
import { currentMode } from '../server/mode';
import { refreshRoles } from '../server/role_refresh';
import { server } from '../server/team_client';
import { onCatalogEvent } from '../notifications/notification_service';
import { activeList, installPlan, leaseState, pendingChips, readCatalog, type Catalog, type InstalledState, type LeaseState } from './catalog';
import { firstChipLoad } from './loader';
import { chipRegistry } from './registry';
import { catalogOverrides, chipOverrides } from './chip_presentation';
import { cloudAddress } from '../cloud/cloud_address';

export const CATALOG_KEY = 'novra.modules.catalog';
export const LEASE_KEY = 'novra.modules.lease';
export const SIDELOAD_KEY = 'novra.sideload.enabled';
const SYNC_EVERY_MS = 300_000;
const DEFAULT_LEASE_DAYS = 30;

export interface CatalogState {
  catalog: Catalog | null;
  stale: boolean;
  lastSyncedAt: number | null;
}

function cached(): Catalog | null {
  return readCatalog(readJson<{ catalog?: unknown } | null>(CATALOG_KEY, null)?.catalog);
}

export const catalogState = new Observable<CatalogState>({ catalog: cached(), stale: true, lastSyncedAt: null });
export const pendingList = new Observable<string[]>([]);
let leaseDays = DEFAULT_LEASE_DAYS;

export function sideloadList(): string[] {
  const v = readJson<unknown>(SIDELOAD_KEY, []);
  return Array.isArray(v) && v.every((x) => typeof x === 'string') ? [...new Set(v as string[])] : [];
}

export function offlineLease(now = Date.now()): LeaseState {
  const t = Number(readKey(LEASE_KEY));
  return leaseState(readKey(LEASE_KEY) !== null && Number.isFinite(t) ? t : null, leaseDays, now);
}

const recordLease = () => writeKey(LEASE_KEY, String(Date.now()));

let chain: Promise<unknown> = Promise.resolve();
function activate(source: 'server' | 'cached' | 'local'): Promise<unknown> {
  if (!hasEngine()) return Promise.resolve();
  chain = chain.then(async () => {
    await firstChipLoad();
    const catalog = catalogState.get().catalog;
    const modules = activeList(catalog, chipRegistry.get().chips, sideloadList());
    await api.modules.setActive({ set: { modules, source, catalogRevision: catalog?.revision ?? null } });
  }).catch(() => {});
  return chain;
}

function applyPresentation(catalog: Catalog): void {
  let storageUrl: string | null = null;
  for (const m of catalog.modules) {
    const url = (m.teamConfig as { storage?: { url?: unknown } } | null | undefined)?.storage?.url;
    if (typeof url === 'string' && url.trim() !== '') storageUrl = url.trim().replace(/\/+$/, '');
  }
  fileServer.setConfiguredUrl(storageUrl);
  const overrides = catalogOverrides(catalog, { cloudMode: currentMode() === 'cloud', cloudUrl: cloudAddress.get() });
  if (JSON.stringify(overrides) !== JSON.stringify(chipOverrides.get())) chipOverrides.set(overrides);
}

async function installAndRemove(catalog: Catalog): Promise<void> {
  pendingList.set(pendingChips(catalog, chipRegistry.get().chips));
  if (!hasEngine()) return;
  const mode = currentMode();
  if (mode === 'none') return;
  let state: InstalledState[];
  try {
    const answer = await api.plugins.getState();
    state = Array.isArray(answer) ? (answer as InstalledState[]) : [];
  } catch {
    return;
  }
  const plan = installPlan(catalog, state, mode, { serverUrl: serverUrl(), token: readKey(KEYS.serverToken) });
  for (const args of plan.install) void api.plugins.install(args).catch(() => {});
  for (const id of plan.remove) void api.plugins.remove({ id }).then(() => removeChipStorage(id), () => {});
}

export async function syncCatalog(): Promise<void> {
  if (currentMode() === 'none') return;
  void refreshRoles();
  let catalog: Catalog | null;
  try {
    catalog = readCatalog(await server.modules.catalog());
  } catch {
    catalog = null;
  }
  if (!catalog) {
    catalogState.set({ ...catalogState.get(), stale: true });
    return;
  }
  const now = Date.now();
  writeKey(CATALOG_KEY, JSON.stringify({ catalog, fetchedAt: now }));
  if (typeof catalog.leaseDays === 'number' && Number.isFinite(catalog.leaseDays) && catalog.leaseDays > 0) leaseDays = catalog.leaseDays;
  recordLease();
  catalogState.set({ catalog, stale: false, lastSyncedAt: now });
  applyPresentation(catalog);
  await activate('server');
  await installAndRemove(catalog);
}

export function setSideloaded(chipId: string, on: boolean): Promise<unknown> {
  const list = sideloadList().filter((id) => id !== chipId);
  if (on) list.push(chipId);
  writeKey(SIDELOAD_KEY, JSON.stringify(list));
  return activate('local');
}

// Removing a local chip takes its id off the list without activating anything.
export function dropFromSideloadList(chipId: string): void {
  writeKey(SIDELOAD_KEY, JSON.stringify(sideloadList().filter((id) => id !== chipId)));
}

// After the program's chips changed and the page loaded them again.
export function afterChipsReloaded(): void {
  if (!catalogState.get().catalog || currentMode() === 'none') return;
  void activate('cached');
  pendingList.set(pendingList.get().filter((id) => !chipRegistry.get().chips[id]));
}

export function startCatalogSync(): () => void {
  const stops: (() => void)[] = [];
  let team = teamSession.get().signedIn;
  stops.push(teamSession.subscribe(() => {
    const now = teamSession.get().signedIn;
    if (now && !team) {
      recordLease();
      void syncCatalog();
    } else if (!now && team) catalogState.set({ ...catalogState.get(), stale: true });
    team = now;
  }));
  let org = cloudSession.state.get().activeOrgId;
  stops.push(cloudSession.state.subscribe(() => {
    const now = cloudSession.state.get().activeOrgId;
    if (now !== org && now !== null && currentMode() === 'cloud') {
      recordLease();
      void syncCatalog();
    }
    org = now;
  }));
  stops.push(onCatalogEvent(() => void syncCatalog()));
  // Image icons need the cloud's address, which can arrive after the catalog.
  stops.push(cloudAddress.subscribe(() => {
    const held = catalogState.get().catalog;
    if (held) applyPresentation(held);
  }));
  const onFocus = () => void syncCatalog();
  window.addEventListener('focus', onFocus);
  stops.push(() => window.removeEventListener('focus', onFocus));
  let timer: ReturnType<typeof setTimeout>;
  const schedule = () => {
    timer = setTimeout(() => {
      void syncCatalog();
      schedule();
    }, SYNC_EVERY_MS * (0.8 + 0.4 * Math.random()));
  };
  schedule();
  stops.push(() => clearTimeout(timer));
  if (currentMode() !== 'none') {
    const held = catalogState.get().catalog;
    if (held) {
      applyPresentation(held);
      void activate('cached');
      if (!hasEngine()) pendingList.set(pendingChips(held, chipRegistry.get().chips));
    }
    void syncCatalog();
  }
  return () => {
    for (const s of stops) s();
  };
}
