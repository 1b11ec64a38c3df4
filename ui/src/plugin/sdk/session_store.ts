// The hand-over store between a chip's surfaces in one page.
export class SessionStore {
  private readonly values = new Map<string, unknown>();
  private readonly listeners = new Map<string, Set<(value: unknown) => void>>();

  set(key: string, value: unknown): void {
    this.values.set(key, value);
    if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent('novra:session-set', { detail: { key } }));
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
