// A value that announces every change to its subscribers; screens read it
// through React's external-store hook.
export class Observable<T> {
  private value: T;
  private readonly listeners = new Set<() => void>();
  constructor(initial: T) {
    this.value = initial;
  }
  get = (): T => this.value;
  set(next: T): void {
    this.value = next;
    for (const l of Array.from(this.listeners)) l();
  }
  update(change: (value: T) => T): void {
    this.set(change(this.value));
  }
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}
