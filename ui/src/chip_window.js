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
} from './chip_view.js';
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { ChipView } from './plugin/ChipView';
import { chipRoutes } from './plugin/chip_routes';
import { usageStart, usageTarget } from './usage/usage_service';

export const CHIP_ROUTE_EVENT = 'novra-chip-route';

function parseJsonOr(text, fallback) {
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

// What this page shows as a chip window: {chipId, surface, params}, or null
// for the main shell. `global` is window.__novraPluginWin, `search` the
// page's query text.
export function chipWindowTarget(global, search) {
  if (global && typeof global === 'object' && typeof global.plugin === 'string' && global.plugin !== '') {
    return {
      chipId: global.plugin,
      surface: typeof global.surface === 'string' ? global.surface : '',
      params: global.params === undefined ? {} : global.params,
    };
  }
  const query = new URLSearchParams(search);
  if (query.get('surface') === 'pluginwin') {
    const params = {};
    for (const [key, value] of query) {
      if (key !== 'surface' && key !== 'plugin' && key !== 'clsurface') params[key] = value;
    }
    return { chipId: query.get('plugin') || '', surface: query.get('clsurface') || '', params };
  }
  // The form the program appends to chip window addresses itself.
  const plugin = query.get('plugin');
  if (plugin) {
    const paramsText = query.get('params');
    return {
      chipId: plugin,
      surface: query.get('surface') || '',
      params: paramsText === null ? {} : parseJsonOr(paramsText, {}),
    };
  }
  return null;
}

function surfaceView(surface, params) {
  const view = document.createElement('section');
  view.id = 'chip-surface';
  view.className = 'chip-surface';
  view.dataset.surface = surface;
  const text = document.createElement('pre');
  text.className = 'chip-surface-params';
  text.textContent = JSON.stringify(params);
  view.append(text);
  return view;
}

export function mountChipWindow(app, target) {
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
      if (!payload || typeof payload.route !== 'string' || payload.chipId !== chipId) return;
      setRoute(view, payload.route);
      chipRoutes.deliver(chipId, payload.route);
      focusRouteTarget();
    });
  } else {
    root.append(surfaceView(surface, params));
  }
  app.replaceChildren(root);
  usageStart('popout');
  usageTarget({ bucket: chipId, name: '' });
  document.getElementById('splash')?.remove();
  // The starting route counts as the first delivery.
  if (surface === 'chip' && params && typeof params === 'object' && typeof params.route === 'string') {
    focusRouteTarget();
  }

  findInstalledChip(chipId).then((entry) => {
    const name = chipName(entry, chipId);
    heading.textContent = name;
    document.title = name;
  });
}
