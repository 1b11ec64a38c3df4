// One entry point per operation: the team-server form, or in cloud mode the
// cloud's form of the same name where the cloud has one. Operations without
// a cloud form go to the team server in every mode.
import { currentMode } from './mode';

type Fn = (...args: never[]) => unknown;
type Tree = Record<string, unknown>;

const isTree = (v: unknown): v is Tree => !!v && typeof v === 'object' && !Array.isArray(v);

export function byMode<T extends Fn>(team: T, cloud: Fn): T {
  return ((...args: Parameters<T>) => (currentMode() === 'cloud' ? cloud(...args) : team(...args))) as T;
}

// The team-server operations of `team`, each picking its cloud form from the
// same place in `cloud` when there is one.
export function joinByMode<T extends object>(team: T, cloud: object): T {
  const out: Tree = {};
  for (const [key, t] of Object.entries(team)) {
    const c = (cloud as Tree)[key];
    if (typeof t === 'function' && typeof c === 'function') out[key] = byMode(t as Fn, c as Fn);
    else if (isTree(t) && isTree(c)) out[key] = joinByMode(t, c);
    else out[key] = t;
  }
  return out as T;
}
