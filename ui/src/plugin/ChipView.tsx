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
