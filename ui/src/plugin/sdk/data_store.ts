// The chip data hook: one cache per chip and collection in the page; only
// the answer of the newest query is applied.
import { useSyncExternalStore } from 'react';
import { api, type ArgsOf } from '../../engine/api';
import { errorMessage } from '../../engine/errors';
import { hasEngine } from '../../engine/ipc';

export interface StoreState {
  docs: unknown[];
  loading: boolean;
  error: string | null;
}

interface Cache {
  state: StoreState;
  epoch: number;
  listeners: Set<() => void>;
}

const caches = new Map<string, Cache>();

function cacheOf(chipId: string, collection: string): Cache {
  const key = `${chipId}\u0000${collection}`;
  let c = caches.get(key);
  if (!c) {
    c = { state: { docs: [], loading: false, error: null }, epoch: 0, listeners: new Set() };
    caches.set(key, c);
  }
  return c;
}

function publish(c: Cache, state: StoreState): void {
  c.state = state;
  for (const l of Array.from(c.listeners)) l();
}

export function storeState(chipId: string, collection: string): StoreState {
  return cacheOf(chipId, collection).state;
}

export function queryStore(chipId: string, collection: string, query: (args: ArgsOf<'caps_data_query'>) => Promise<unknown> = api.caps.data.query): Promise<void> {
  const c = cacheOf(chipId, collection);
  const epoch = ++c.epoch;
  publish(c, { ...c.state, loading: true });
  return query({ pluginId: chipId, collection }).then(
    (docs) => {
      if (epoch === c.epoch) publish(c, { docs: Array.isArray(docs) ? docs : [], loading: false, error: null });
    },
    (e: unknown) => {
      if (epoch === c.epoch) publish(c, { ...c.state, loading: false, error: errorMessage(e) });
    },
  );
}

export function useStore(chipId: string, collection: string) {
  const c = cacheOf(chipId, collection);
  const state = useSyncExternalStore(
    (l) => {
      const first = c.listeners.size === 0 && c.epoch === 0;
      c.listeners.add(l);
      if (first && hasEngine()) void queryStore(chipId, collection);
      return () => c.listeners.delete(l);
    },
    () => c.state,
  );
  return {
    ...state,
    mutateLocal: (change: (docs: unknown[]) => unknown[]) => publish(c, { ...c.state, docs: change(c.state.docs) }),
    refresh: () => queryStore(chipId, collection),
  };
}
