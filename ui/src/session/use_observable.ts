import { useSyncExternalStore } from 'react';
import type { Observable } from './observable';

export function useObservable<T>(o: Observable<T>): T {
  return useSyncExternalStore(o.subscribe, o.get, o.get);
}
