// The mute list in cloud mode: once per signed-in cloud user and active
// company the company's list is merged with the local one (the union the
// first time, the cloud's list once a merge was done), and every later
// local change is sent when it differs from what was last synced.
import { readKey, writeKey } from '../storage/local_store';

export const MERGED_PREFIX = 'novra.notifications.mutedMerged.';

export interface MuteContext {
  user: string;
  org: string;
}

export interface MuteSyncDeps {
  get: () => Promise<unknown>;
  set: (list: string[]) => Promise<unknown>;
  local: () => string[];
  setLocal: (list: string[]) => void;
  // The cloud user and company while the interface is in cloud mode.
  context: () => MuteContext | null;
}

const ids = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const sortedSet = (list: readonly string[]) => [...new Set(list)].sort();
const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
const keyOf = (c: MuteContext) => `${c.user}.${c.org}`;

export class MuteSync {
  private readonly deps: MuteSyncDeps;
  private syncedFor: string | null = null;
  private lastSynced: string[] = [];

  constructor(deps: MuteSyncDeps) {
    this.deps = deps;
  }

  async sync(): Promise<void> {
    const ctx = this.deps.context();
    if (!ctx) return;
    const key = keyOf(ctx);
    if (this.syncedFor === key) return;
    let cloud: string[];
    try {
      cloud = sortedSet(ids(await this.deps.get()));
    } catch {
      return;
    }
    const now = this.deps.context();
    if (!now || keyOf(now) !== key) return;
    const flag = MERGED_PREFIX + key;
    const merged = sortedSet(readKey(flag) === '1' ? cloud : [...this.deps.local(), ...cloud]);
    this.deps.setLocal(merged);
    this.syncedFor = key;
    this.lastSynced = cloud;
    if (!same(merged, cloud)) {
      try {
        await this.deps.set(merged);
        this.lastSynced = merged;
      } catch {
        // Not marked as merged: the next sync unites the lists again, so
        // mutes that never reached the cloud are not dropped.
        return;
      }
    }
    writeKey(flag, '1');
  }

  // After a local change of the mutes.
  localChanged(): void {
    const ctx = this.deps.context();
    if (!ctx || this.syncedFor !== keyOf(ctx)) return;
    const list = sortedSet(this.deps.local());
    if (same(list, this.lastSynced)) return;
    void this.deps.set(list).then(() => {
      this.lastSynced = list;
    }).catch(() => {});
  }

  // The user or company changed: the next sync runs again.
  forget(): void {
    this.syncedFor = null;
    this.lastSynced = [];
  }
}
