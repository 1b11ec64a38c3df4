// Clearing the page's own storage before the program wipes its local data.
import { callUnmapped } from '../engine/api';
import { KEYS } from './keys';

function withTimeout(p: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const t = setTimeout(resolve, ms);
    p.then(() => resolve(), () => resolve()).finally(() => clearTimeout(t));
  });
}

// Each step's failure is ignored: a wipe must not stop half way over it.
export async function clearWebStorage(keepAppearance: boolean): Promise<void> {
  try {
    const local = window.localStorage;
    const keep: [string, string][] = [];
    if (keepAppearance) {
      for (let i = 0; i < local.length; i++) {
        const k = local.key(i);
        if (k !== null && k.startsWith(KEYS.metroPrefix)) keep.push([k, local.getItem(k) ?? '']);
      }
    }
    local.clear();
    for (const [k, v] of keep) local.setItem(k, v);
  } catch {
    // ignored
  }
  try {
    window.sessionStorage.clear();
  } catch {
    // ignored
  }
  try {
    const dbs = typeof indexedDB !== 'undefined' && indexedDB.databases ? await indexedDB.databases() : [];
    await Promise.all(dbs.map((db) => db.name ? withTimeout(new Promise((resolve, reject) => {
      const r = indexedDB.deleteDatabase(db.name as string);
      r.onsuccess = resolve;
      r.onerror = reject;
      r.onblocked = resolve;
    }), 1500) : Promise.resolve()));
  } catch {
    // ignored
  }
  try {
    if (typeof caches !== 'undefined') for (const name of await caches.keys()) await caches.delete(name);
  } catch {
    // ignored
  }
}

// Whether the user asked to sign out. Only then does leaving every session
// wipe the local data: a session that ends by itself (a 401, an expired
// refresh, the move to the cloud account at first start) keeps the data.
let deliberateSignOut = false;
export function markDeliberateSignOut(): void {
  deliberateSignOut = true;
}
export function signOutWasDeliberate(): boolean {
  return deliberateSignOut;
}

export interface SignOutWipeDeps {
  clear: (keepAppearance: boolean) => Promise<void>;
  wipe: () => Promise<unknown>;
  reload: () => void;
}

const defaultDeps: SignOutWipeDeps = {
  clear: clearWebStorage,
  wipe: () => callUnmapped('local_data_sign_out_wipe'),
  reload: () => window.location.reload(),
};

// Watches the signed-in state (cloud or team server) and wipes after a
// deliberate sign-out of both.
export class SignOutWatcher {
  private wasSignedIn = false;
  private running = false;
  private readonly deps: SignOutWipeDeps;
  private readonly deliberate: () => boolean;

  constructor(deps: SignOutWipeDeps = defaultDeps, deliberate: () => boolean = signOutWasDeliberate) {
    this.deps = deps;
    this.deliberate = deliberate;
  }

  async observe(signedIn: boolean): Promise<void> {
    const left = this.wasSignedIn && !signedIn;
    this.wasSignedIn = signedIn;
    if (!left || this.running || !this.deliberate()) return;
    this.running = true;
    await this.deps.clear(true);
    try {
      await this.deps.wipe();
    } catch (failure) {
      console.warn('[local-data] sign-out wipe failed', failure);
    }
    this.deps.reload();
  }
}
