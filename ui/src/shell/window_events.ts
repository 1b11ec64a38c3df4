// The page's own events on `window`, one map from name to what `detail`
// carries, so that whoever sends one and whoever listens agree on both.
// Chip modules share the page and may send them too: listeners still check
// what arrives.
export interface WindowEvents {
  // Back to the hub's home view.
  'novra:nav-home': undefined;
  // Opens the profile, at a section when one is given.
  'novra:open-profile': string | undefined;
  // Opens a chip by its label or id.
  'novra:open-chip': string;
  // Opens a chip by its id.
  'novra:open-chip-plugin': { pluginId: string };
  // Shows the first-run questions again.
  'novra:reonboard': undefined;
  // A key was set in the SDK's hand-over store.
  'novra:session-set': { key: string };
}

export type WindowEventName = keyof WindowEvents;

type Read<T> = (detail: unknown) => { detail: T } | null;

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object';

// What a listener is given for what arrived; null drops an event whose detail
// is not of its kind.
const readers: { readonly [K in WindowEventName]: Read<WindowEvents[K]> } = {
  'novra:nav-home': () => ({ detail: undefined }),
  'novra:open-profile': (d) => ({ detail: typeof d === 'string' ? d : undefined }),
  'novra:open-chip': (d) => (typeof d === 'string' ? { detail: d } : null),
  'novra:open-chip-plugin': (d) => (isRecord(d) && typeof d.pluginId === 'string' ? { detail: { pluginId: d.pluginId } } : null),
  'novra:reonboard': () => ({ detail: undefined }),
  'novra:session-set': (d) => (isRecord(d) && typeof d.key === 'string' ? { detail: { key: d.key } } : null),
};

type DetailParam<K extends WindowEventName> = undefined extends WindowEvents[K] ? [detail?: WindowEvents[K]] : [detail: WindowEvents[K]];

export function emitWindowEvent<K extends WindowEventName>(name: K, ...detail: DetailParam<K>): void {
  if (typeof window === 'undefined') return;
  window.dispatchEvent(new CustomEvent(name, { detail: detail[0] }));
}

// Listens until the returned function is called.
export function onWindowEvent<K extends WindowEventName>(name: K, listener: (detail: WindowEvents[K]) => void): () => void {
  const read = readers[name] as Read<WindowEvents[K]>;
  const handler = (e: Event) => {
    const got = read((e as Partial<CustomEvent<unknown>>).detail);
    if (got) listener(got.detail);
  };
  window.addEventListener(name, handler);
  return () => window.removeEventListener(name, handler);
}
