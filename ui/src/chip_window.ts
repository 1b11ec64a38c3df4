// Chip-window mode: the main page loaded into a chip's own window renders
// only that chip. The program tells the page which chip through
// window.__novraPluginWin (an initialization script) and, for shells that
// cannot run one, through the page's query.

import { listenRaw } from './engine/ipc';
import {
  chipHeading,
  chipName,
  chipRouteView,
  findInstalledChip,
  focusRouteTarget,
  routeOf,
  setRoute,
} from './chip_view';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { ChipView, ChipWindowView } from './plugin/ChipView';
import { chipRoutes } from './plugin/chip_routes';
import { usageStart, usageTarget } from './usage/usage_service';

export const CHIP_ROUTE_EVENT = 'novra-chip-route';

export { chipWindowTarget, type ChipWindowTarget } from './chip_window_target';
import type { ChipWindowTarget } from './chip_window_target';

// A named surface: the chip's Window component with the window's parameters.
function surfaceView(chipId: string, surface: string, params: unknown): HTMLElement {
  const view = document.createElement('section');
  view.id = 'chip-surface';
  view.className = 'chip-surface';
  view.dataset.surface = surface;
  createRoot(view).render(createElement(ChipWindowView, { chipId, surface, params }));
  return view;
}

export function mountChipWindow(app: HTMLElement, target: ChipWindowTarget): void {
  const { chipId, surface, params } = target;
  const root = document.createElement('main');
  root.id = 'chip-window';
  root.className = 'chip-window';
  root.dataset.chip = chipId;
  root.dataset.surface = surface;
  const heading = chipHeading(chipId);
  root.append(heading);
  document.title = chipId;

  if (surface === 'chip') {
    const view = chipRouteView(routeOf(params));
    root.append(view);
    const chipHost = document.createElement('div');
    chipHost.id = 'chip-host';
    root.append(chipHost);
    createRoot(chipHost).render(createElement(ChipView, { chipId }));
    if (routeOf(params)) chipRoutes.deliver(chipId, routeOf(params));
    listenRaw(CHIP_ROUTE_EVENT, (payload) => {
      const delivery = payload !== null && typeof payload === 'object' ? (payload as { chipId?: unknown; route?: unknown }) : {};
      if (typeof delivery.route !== 'string' || delivery.chipId !== chipId) return;
      setRoute(view, delivery.route);
      chipRoutes.deliver(chipId, delivery.route);
      focusRouteTarget();
    });
  } else {
    root.append(surfaceView(chipId, surface, params));
  }
  app.replaceChildren(root);
  usageStart('popout');
  usageTarget({ bucket: chipId, name: '' });
  document.getElementById('splash')?.remove();
  // The starting route counts as the first delivery.
  if (surface === 'chip' && typeof (params as { route?: unknown } | null)?.route === 'string') {
    focusRouteTarget();
  }

  findInstalledChip(chipId).then((entry) => {
    const name = chipName(entry, chipId);
    heading.textContent = name;
    document.title = name;
  });
}
