// Routes delivered to chips: to every route handler the chip registered, or
// kept until it registers its first one.
import { sessionStore, type SessionStore } from './sdk/session_store';

type Handler = (route: string) => void;

const RECENT_MS = 1500;

export class ChipRoutes {
  private readonly handlers = new Map<string, Set<Handler>>();
  private readonly pending = new Map<string, string>();
  private readonly lastDelivered = new Map<string, number>();
  private readonly store: SessionStore;
  private readonly now: () => number;

  constructor(store: SessionStore = sessionStore, now: () => number = Date.now) {
    this.store = store;
    this.now = now;
  }

  deliver(chipId: string, route: string): void {
    if (route === '') {
      this.dropPending(chipId);
      return;
    }
    this.lastDelivered.set(chipId, this.now());
    const set = this.handlers.get(chipId);
    if (!set || set.size === 0) {
      this.pending.set(chipId, route);
      this.store.set(`${chipId}.actionSurface`, route);
      return;
    }
    for (const h of Array.from(set)) {
      try {
        h(route);
      } catch (e) {
        console.warn(`[chipRoutes] ${chipId} route handler failed`, e);
      }
    }
  }

  // The remembered route as the chip's view is shown, unless a route reached
  // the chip only just now.
  offerRemembered(chipId: string, route: string | null): void {
    if (!route) return;
    const last = this.lastDelivered.get(chipId);
    if (last !== undefined && this.now() - last < RECENT_MS) return;
    this.deliver(chipId, route);
  }

  private dropPending(chipId: string): void {
    if (!this.pending.has(chipId)) return;
    this.pending.delete(chipId);
    this.store.take(`${chipId}.actionSurface`);
  }

  on(chipId: string, handler: Handler): () => void {
    const set = this.handlers.get(chipId) ?? new Set<Handler>();
    set.add(handler);
    this.handlers.set(chipId, set);
    const waiting = this.pending.get(chipId);
    if (waiting !== undefined) {
      this.dropPending(chipId);
      setTimeout(() => {
        if (set.has(handler)) {
          try {
            handler(waiting);
          } catch (e) {
            console.warn(`[chipRoutes] ${chipId} route handler failed`, e);
          }
        } else this.deliver(chipId, waiting);
      }, 0);
    }
    return () => set.delete(handler);
  }
}

export const chipRoutes = new ChipRoutes();
