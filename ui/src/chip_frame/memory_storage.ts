// A frame of an opaque origin has no storage of its own: reading
// localStorage throws. The chip's code and the host's modules inside the
// frame get a storage started from the chip's own storage, which the host
// keeps for the chip (never the host's own keys); each change goes back to
// the host to be kept.
export class MemoryStorage implements Storage {
  private readonly items = new Map<string, string>();
  onChange: (() => void) | null = null;

  get length(): number {
    return this.items.size;
  }
  clear(): void {
    this.items.clear();
    this.onChange?.();
  }
  getItem(key: string): string | null {
    return this.items.get(String(key)) ?? null;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  removeItem(key: string): void {
    if (this.items.delete(String(key))) this.onChange?.();
  }
  setItem(key: string, value: string): void {
    this.items.set(String(key), String(value));
    this.onChange?.();
  }
  entries(): [string, string][] {
    return [...this.items.entries()];
  }
}

export function installMemoryStorage(seed: readonly [string, string][] = []): MemoryStorage {
  const local = new MemoryStorage();
  for (const [k, v] of seed) local.setItem(k, v);
  for (const [name, value] of [['localStorage', local], ['sessionStorage', new MemoryStorage()]] as const) {
    for (const target of [window, Object.getPrototypeOf(window) as object]) {
      try {
        Object.defineProperty(target, name, { value, configurable: true, writable: false });
        break;
      } catch {
        // A browser that keeps the property fixed leaves the frame without
        // storage; the interface's own reads are guarded.
      }
    }
  }
  return local;
}
