// The page's notification centre: local entries the interface makes itself
// and server entries from the feed, newest first, with read and dismissed
// local ids and muted chips kept in local storage.
import { Observable } from '../session/observable';
import { readJson, writeKey } from '../storage/local_store';
import type { Target } from './targets';

export const READ_KEY = 'novra.notifications.read';
export const DISMISSED_KEY = 'novra.notifications.dismissed';
export const MUTED_KEY = 'novra.notifications.muted';

export interface Entry {
  id: string;
  icon: string;
  title: string;
  body: string;
  target: Target | null;
  pluginId: string | null;
  sender: string | null;
  serverId?: number;
  ts: number;
  read: boolean;
}

export interface ServerSide {
  readOne: (id: number) => Promise<unknown>;
  markRead: (upToId: number, pluginId: string | null) => Promise<unknown>;
  dismiss: (id: number) => Promise<unknown>;
  clear: (upToId: number, pluginId: string | null) => Promise<unknown>;
}

function idList(key: string): string[] {
  const v = readJson<unknown>(key, []);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

const sorted = (list: Entry[]) => [...list].sort((a, b) => b.ts - a.ts);
const ignore = (p: Promise<unknown>) => void p.catch(() => {});

export class NotificationCentre {
  readonly entries = new Observable<Entry[]>([]);
  readonly muted = new Observable<string[]>(idList(MUTED_KEY));
  private next = 1;
  private readonly server: () => ServerSide;

  constructor(server: () => ServerSide) {
    this.server = server;
  }

  unread(): number {
    return this.entries.get().filter((e) => !e.read).length;
  }

  isMuted(chipId: unknown): boolean {
    return typeof chipId === 'string' && this.muted.get().includes(chipId);
  }

  setMuted(chipId: string, muted: boolean): void {
    const now = this.muted.get().filter((c) => c !== chipId);
    if (muted) now.push(chipId);
    writeKey(MUTED_KEY, JSON.stringify(now));
    this.muted.set(now);
  }

  // The whole mute list at once (a sync with the cloud's list).
  setMutedList(list: readonly string[]): void {
    const now = [...new Set(list)];
    writeKey(MUTED_KEY, JSON.stringify(now));
    this.muted.set(now);
  }

  add(entry: Partial<Entry> & { title: string }): void {
    const id = entry.id ?? `local-${this.next++}`;
    const list = this.entries.get();
    if (list.some((e) => e.id === id)) return;
    const local = entry.serverId === undefined;
    if (local && idList(DISMISSED_KEY).includes(id)) return;
    const read = local ? idList(READ_KEY).includes(id) : entry.read === true;
    const full: Entry = {
      id, icon: entry.icon ?? 'bell', title: entry.title, body: entry.body ?? '', target: entry.target ?? null,
      pluginId: entry.pluginId ?? null, sender: entry.sender ?? null, ts: entry.ts ?? Date.now(), read,
      ...(local ? {} : { serverId: entry.serverId }),
    };
    this.entries.set(sorted([...list, full]));
  }

  // Replaces the server entries: those above the newest listed id stay (they
  // came by the stream meanwhile), the listed ones come in.
  replaceServerEntries(fresh: Entry[], largestListedId: number | null): void {
    const kept = this.entries.get().filter((e) => e.serverId === undefined
      || (largestListedId !== null && e.serverId > largestListedId));
    const ids = new Set(kept.map((e) => e.id));
    this.entries.set(sorted([...kept, ...fresh.filter((e) => !ids.has(e.id))]));
  }

  removeServerEntries(): void {
    this.entries.set(this.entries.get().filter((e) => e.serverId === undefined));
  }

  private saveLocalIds(key: string, ids: string[]): void {
    if (ids.length === 0) return;
    const held = idList(key);
    writeKey(key, JSON.stringify([...held, ...ids.filter((i) => !held.includes(i))]));
  }

  markRead(id: string): void {
    const e = this.entries.get().find((x) => x.id === id);
    if (!e || e.read) return;
    this.entries.set(this.entries.get().map((x) => (x.id === id ? { ...x, read: true } : x)));
    if (e.serverId !== undefined) ignore(this.server().readOne(e.serverId));
    else this.saveLocalIds(READ_KEY, [id]);
  }

  private within(ids?: readonly string[]): Entry[] {
    return this.entries.get().filter((e) => !ids || ids.includes(e.id));
  }

  markAllRead(ids?: readonly string[], chipId: string | null = null): void {
    const hit = this.within(ids).filter((e) => !e.read);
    if (hit.length === 0) return;
    const hitIds = new Set(hit.map((e) => e.id));
    this.entries.set(this.entries.get().map((e) => (hitIds.has(e.id) ? { ...e, read: true } : e)));
    this.saveLocalIds(READ_KEY, hit.filter((e) => e.serverId === undefined).map((e) => e.id));
    const server = hit.filter((e) => e.serverId !== undefined);
    if (server.length === 0) return;
    if (!ids || chipId) ignore(this.server().markRead(Math.max(...server.map((e) => e.serverId!)), chipId));
    else for (const e of server) ignore(this.server().readOne(e.serverId!));
  }

  dismiss(id: string): void {
    const e = this.entries.get().find((x) => x.id === id);
    if (!e) return;
    this.entries.set(this.entries.get().filter((x) => x.id !== id));
    if (e.serverId !== undefined) ignore(this.server().dismiss(e.serverId));
    else this.saveLocalIds(DISMISSED_KEY, [id]);
  }

  clear(ids?: readonly string[], chipId: string | null = null): void {
    const hit = this.within(ids);
    if (hit.length === 0) return;
    const hitIds = new Set(hit.map((e) => e.id));
    this.entries.set(this.entries.get().filter((e) => !hitIds.has(e.id)));
    this.saveLocalIds(DISMISSED_KEY, hit.filter((e) => e.serverId === undefined).map((e) => e.id));
    const server = hit.filter((e) => e.serverId !== undefined);
    if (server.length === 0) return;
    if (!ids || chipId) ignore(this.server().clear(Math.max(...server.map((e) => e.serverId!)), chipId));
    else for (const e of server) ignore(this.server().dismiss(e.serverId!));
  }
}
