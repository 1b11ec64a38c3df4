// Preferences shared by every window: a page that changes one writes local
// storage and tells the other windows through the shell's event family;
// every page applies what others changed (and what the browser's storage
// event reports) to its watchers at once.
import { shellOperation } from '../engine/api';
import { hasEngine, listenRaw } from '../engine/ipc';
import { readKey, removeKey, writeKey } from './local_store';

export const PREF_CHANGED = 'novra:pref-changed';

export const SYNCED_KEYS = [
  'novra.chips.openIn', 'novra.metro.theme', 'novra.metro.accent', 'novra.metro.background', 'novra.metro.font',
  'novra.metro.backgroundPhoto', 'novra.metro.liquidGlass', 'novra.metro.liquidGlass.tuning',
] as const;

export interface PrefChange {
  key: string;
  value: string | null;
  origin: string;
}

type Watcher = (value: string | null) => void;

export class SyncedPrefs {
  // This page's own tag, so that it ignores the echo of its own changes.
  readonly origin = `w${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
  private readonly watchers = new Map<string, Set<Watcher>>();
  private listening = false;
  private readonly emit: (change: PrefChange) => Promise<unknown>;

  constructor(emit: (change: PrefChange) => Promise<unknown> = (change) =>
    hasEngine() ? shellOperation('event', 'emit', { event: PREF_CHANGED, payload: change }) : Promise.resolve()) {
    this.emit = emit;
  }

  set(key: string, value: string | null): void {
    if (value === null) removeKey(key);
    else writeKey(key, value);
    this.emit({ key, value, origin: this.origin }).catch(() => {});
  }

  watch(key: string, watcher: Watcher): () => void {
    this.listen();
    let set = this.watchers.get(key);
    if (!set) this.watchers.set(key, (set = new Set()));
    set.add(watcher);
    return () => set.delete(watcher);
  }

  // Applies a change another page announced.
  receive(payload: unknown): void {
    if (!payload || typeof payload !== 'object') return;
    const { key, value, origin } = payload as Partial<PrefChange>;
    if (typeof key !== 'string' || origin === this.origin) return;
    this.notify(key, typeof value === 'string' ? value : null);
  }

  private notify(key: string, value: string | null): void {
    for (const w of Array.from(this.watchers.get(key) ?? [])) w(value);
  }

  private listen(): void {
    if (this.listening) return;
    this.listening = true;
    listenRaw(PREF_CHANGED, (payload) => this.receive(payload));
    if (typeof window !== 'undefined') {
      window.addEventListener('storage', (e) => {
        if (e.key && this.watchers.has(e.key)) this.notify(e.key, readKey(e.key));
      });
    }
  }
}

export const syncedPrefs = new SyncedPrefs();

// The theme as the start page resolves it: a stored "light" or "dark", else
// the system's preference, dark when that cannot be asked.
export function resolveTheme(stored: string | null): 'light' | 'dark' {
  if (stored === 'light' || stored === 'dark') return stored;
  try {
    return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
  } catch {
    return 'dark';
  }
}

export function applyTheme(stored: string | null): void {
  const theme = resolveTheme(stored);
  document.documentElement.setAttribute('data-theme', theme);
  document.documentElement.style.colorScheme = theme;
}

export function followTheme(prefs: SyncedPrefs = syncedPrefs): () => void {
  return prefs.watch('novra.metro.theme', applyTheme);
}
