// The notification feed: it keeps the centre's server entries current by
// polling the backend's list and, with a team server, by its event stream.
import type { ServerNotification } from '../server/team_client';
import { NotificationCentre, type Entry } from './centre';
import { iconOf, notificationTarget } from './targets';

export const TEAM_POLL_MS = 45_000;
export const CLOUD_POLL_MS = 60_000;
const SEEN_LIMIT = 512;
const SEEN_KEEP = 256;

export interface StreamHandle {
  close: () => void;
}

export interface FeedDeps {
  mode: () => 'team' | 'cloud' | 'none';
  list: () => Promise<ServerNotification[]>;
  // Opens the event stream; null when the page cannot or may not.
  openStream: (on: { notification: (n: ServerNotification) => void; catalog: () => void; open: () => void }) => StreamHandle | null;
  desktopNotice: (title: string, body: string) => void;
  refreshCatalog: () => void;
  random?: () => number;
  hidden?: () => boolean;
}

export function toEntry(n: ServerNotification): Entry {
  return {
    id: `srv-${n.id}`, serverId: n.id, icon: iconOf(n.kind), title: String(n.title ?? ''), body: String(n.body ?? ''),
    ts: typeof n.createdAt === 'number' ? n.createdAt : Date.parse(String(n.createdAt ?? '')) || 0, read: n.read === true,
    pluginId: typeof n.pluginId === 'string' ? n.pluginId : null, sender: typeof n.sender === 'string' ? n.sender : null,
    target: notificationTarget(n),
  };
}

export class NotificationFeed {
  private running = false;
  private highest: number | null = null;
  private seen: number[] = [];
  private readonly seenSet = new Set<number>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private stream: StreamHandle | null = null;
  private pendingTick = false;
  private readonly subscribers = new Set<(n: ServerNotification) => void>();
  private readonly centre: NotificationCentre;
  private readonly deps: FeedDeps;

  constructor(centre: NotificationCentre, deps: FeedDeps) {
    this.centre = centre;
    this.deps = deps;
  }

  isRunning(): boolean {
    return this.running;
  }

  onNew(listener: (n: ServerNotification) => void): () => void {
    this.subscribers.add(listener);
    return () => this.subscribers.delete(listener);
  }

  private pass(n: ServerNotification): void {
    if (this.seenSet.has(n.id)) return;
    this.seenSet.add(n.id);
    this.seen.push(n.id);
    if (this.seen.length > SEEN_LIMIT) {
      for (const id of this.seen.splice(0, this.seen.length - SEEN_KEEP)) this.seenSet.delete(id);
    }
    for (const s of Array.from(this.subscribers)) {
      try {
        s(n);
      } catch (e) {
        console.warn('[notifications] subscriber failed', e);
      }
    }
  }

  start(): void {
    const mode = this.deps.mode();
    if (this.running || mode === 'none') return;
    this.running = true;
    void this.load();
    this.schedule();
    if (mode === 'team') this.openStream();
  }

  stop(): void {
    this.running = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.stream?.close();
    this.stream = null;
    this.highest = null;
    this.centre.removeServerEntries();
  }

  restart(): void {
    this.stop();
    this.start();
  }

  // A return to the page takes a cloud poll that fell while it was hidden.
  visible(): void {
    if (this.pendingTick && this.running) {
      this.pendingTick = false;
      void this.load();
    }
  }

  private schedule(): void {
    const every = this.deps.mode() === 'cloud' ? CLOUD_POLL_MS : TEAM_POLL_MS;
    const random = this.deps.random ?? Math.random;
    this.timer = setTimeout(() => {
      if (!this.running) return;
      if (this.deps.mode() === 'cloud' && this.deps.hidden?.()) this.pendingTick = true;
      else void this.load();
      this.schedule();
    }, every * (0.8 + 0.4 * random()));
  }

  private openStream(): void {
    if (this.stream) return;
    this.stream = this.deps.openStream({
      notification: (n) => this.streamed(n),
      catalog: () => this.deps.refreshCatalog(),
      open: () => this.deps.refreshCatalog(),
    });
  }

  private streamed(n: ServerNotification): void {
    if (!this.running || typeof n?.id !== 'number') return;
    this.highest = Math.max(this.highest ?? n.id, n.id);
    this.pass(n);
    if (this.centre.isMuted(n.pluginId)) return;
    this.centre.add(toEntry(n));
    this.deps.desktopNotice(String(n.title ?? ''), String(n.body ?? ''));
  }

  async load(): Promise<void> {
    let list: ServerNotification[];
    try {
      const answer = await this.deps.list();
      list = Array.isArray(answer) ? answer.filter((n) => n && typeof n.id === 'number') : [];
    } catch {
      return;
    }
    if (!this.running) return;
    const before = this.highest;
    for (const n of list) if (before === null || n.id > before) this.pass(n);
    const shown = list.filter((n) => !this.centre.isMuted(n.pluginId)).map(toEntry);
    const largest = list.length > 0 ? Math.max(...list.map((n) => n.id)) : null;
    if (largest !== null) this.highest = largest;
    this.centre.replaceServerEntries(shown, largest);
  }
}
