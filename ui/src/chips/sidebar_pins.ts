// Chips pinned in the sidebar: ids of chips, or a chip and one of its
// entries written "chip#entry", in the order the user keeps them.
import { DEFAULT_SIDEBAR_PINS, KEYS } from '../storage/keys';
import { readJson, writeKey } from '../storage/local_store';
import { Observable } from '../session/observable';

function read(): string[] {
  const v = readJson<unknown>(KEYS.sidebarPins, DEFAULT_SIDEBAR_PINS);
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [...DEFAULT_SIDEBAR_PINS];
}

export const sidebarPins = new Observable<string[]>(read());

function store(pins: string[]): void {
  writeKey(KEYS.sidebarPins, JSON.stringify(pins));
  sidebarPins.set(pins);
}

export function reloadPins(): void {
  sidebarPins.set(read());
}

export function pin(id: string): void {
  const pins = sidebarPins.get();
  if (!pins.includes(id)) store([...pins, id]);
}

export function unpin(id: string): void {
  store(sidebarPins.get().filter((p) => p !== id));
}

// Moves a pin one place up (-1) or down (+1); the ends stay put.
export function movePin(id: string, by: -1 | 1): void {
  const pins = [...sidebarPins.get()];
  const at = pins.indexOf(id);
  const to = at + by;
  if (at < 0 || to < 0 || to >= pins.length) return;
  [pins[at], pins[to]] = [pins[to]!, pins[at]!];
  store(pins);
}

// Puts the pins the sidebar shows into a new order; pins it does not show
// (chips not installed) keep their places in the stored list.
export function reorderShownPins(shown: readonly string[]): void {
  const set = new Set(shown);
  let k = 0;
  store(sidebarPins.get().map((p) => (set.has(p) ? shown[k++]! : p)));
}

export function pinChipId(pinId: string): string {
  const hash = pinId.indexOf('#');
  return hash < 0 ? pinId : pinId.slice(0, hash);
}
