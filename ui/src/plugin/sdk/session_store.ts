// The hand-over store between a chip's surfaces in one page.
import { emitWindowEvent } from '../../shell/window_events';

export class SessionStore {
  private readonly values = new Map<string, unknown>();
  private readonly listeners = new Map<string, Set<(value: unknown) => void>>();

  set(key: string, value: unknown): void {
    this.values.set(key, value);
    emitWindowEvent('novra:session-set', { key });
    for (const l of Array.from(this.listeners.get(key) ?? [])) l(value);
  }

  take(key: string): unknown {
    const value = this.values.get(key);
    this.values.delete(key);
    return value;
  }

  on(key: string, listener: (value: unknown) => void): () => void {
    const set = this.listeners.get(key) ?? new Set();
    set.add(listener);
    this.listeners.set(key, set);
    return () => set.delete(listener);
  }
}

export const sessionStore = new SessionStore();
