// A registered chip's own view: its Detail component (for an installed chip,
// the place its frame is laid over), kept apart from the hub by an error
// boundary so that a failing chip shows its failure only.
import { useEffect } from 'react';
import { ChipBoundary } from './chip_boundary';
import { useObservable } from '../session/use_observable';
import { chipRegistry } from './registry';
import { chipRoutes } from './chip_routes';

// The chip's main view, or its tab page in a tab of its own.
export function ChipView({ chipId, route, surface = 'detail' }: { chipId: string; route?: string | null; surface?: 'detail' | 'tab' }) {
  const registry = useObservable(chipRegistry);
  const chip = registry.chips[chipId];
  useEffect(() => {
    if (chip && route) chipRoutes.offerRemembered(chipId, route);
  }, [chip, chipId, route]);
  const failure = registry.failures[chipId];
  if (failure !== undefined) return <p className="chip-load-failure" role="alert">{`Couldn't load ${chipId}: ${failure}`}</p>;
  if (!chip) return <p className="empty">Loading…</p>;
  const View = surface === 'tab' ? chip.module.Tab : chip.Detail;
  if (!View) return <p className="empty">This chip has no view of its own here.</p>;
  return (
    <div className="chip-view" data-chip-view={chipId}>
      <ChipBoundary chipId={chipId}><View chipId={chipId} manifest={chip.manifest} /></ChipBoundary>
    </div>
  );
}

// A chip window that shows one of the chip's named surfaces (a capability
// window): the chip's own Window component, given the surface's name and the
// parameters the window was opened with.
export function ChipWindowView({ chipId, surface, params }: { chipId: string; surface: string; params: unknown }) {
  const registry = useObservable(chipRegistry);
  const chip = registry.chips[chipId];
  const failure = registry.failures[chipId];
  if (failure !== undefined) return <p className="chip-load-failure" role="alert">{`Couldn't load ${chipId}: ${failure}`}</p>;
  if (!chip) return <p className="empty">Loading…</p>;
  const View = chip.module.Window;
  if (!View) return <p className="empty">{`This chip has no window for “${surface}”.`}</p>;
  return (
    <div className="chip-view" data-chip-view={chipId} data-chip-surface={surface}>
      <ChipBoundary chipId={chipId}><View chipId={chipId} manifest={chip.manifest} surface={surface} params={params} /></ChipBoundary>
    </div>
  );
}
