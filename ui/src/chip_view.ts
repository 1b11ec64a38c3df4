// The chip's own view as the main page shows it, in a chip window as well
// as inline in the main window: a heading with the chip's name and the view
// element that holds the chip's current route.

import { api } from './engine/api';

// How long after a route delivery the page first looks for the element the
// chip marks for focus, and how long it then keeps watching for one to appear.
const FOCUS_FIRST_LOOK_MS = 120;
const FOCUS_WATCH_MS = 4000;

// An entry of the installed chips' list, as far as this view reads it.
export interface InstalledChipEntry {
  id: string;
  manifest?: { label?: unknown; name?: unknown } | null;
}

function isEntry(value: unknown): value is InstalledChipEntry {
  return value !== null && typeof value === 'object' && typeof (value as { id?: unknown }).id === 'string';
}

// The chip's display name as its tile shows it: the manifest's label (a
// name where an older manifest has one), else its id.
export function chipName(entry: InstalledChipEntry | null, chipId: string): string {
  for (const name of [entry?.manifest?.label, entry?.manifest?.name]) {
    if (typeof name === 'string' && name.trim() !== '') return name.trim();
  }
  return chipId;
}

// Looks the chip up among the installed chips; a failed or empty answer
// gives null (the caller then shows the id).
export async function findInstalledChip(chipId: string): Promise<InstalledChipEntry | null> {
  try {
    const list: unknown = await api.plugins.listInstalled();
    if (!Array.isArray(list)) return null;
    return (list as unknown[]).find((entry): entry is InstalledChipEntry => isEntry(entry) && entry.id === chipId) ?? null;
  } catch (error) {
    console.warn('[plugins] plugins_list_installed failed', error);
    return null;
  }
}

export function routeOf(params: unknown): string {
  const route = params !== null && typeof params === 'object' ? (params as { route?: unknown }).route : undefined;
  return typeof route === 'string' ? route : '';
}

// The view element of the chip surface, opened at `route`.
export function chipRouteView(route: string): HTMLDivElement {
  const view = document.createElement('div');
  view.id = 'chip-route';
  view.className = 'chip-route';
  setRoute(view, route);
  return view;
}

export function setRoute(view: HTMLElement, route: string): void {
  view.dataset.route = route;
  view.textContent = route;
}

export function chipHeading(name: string): HTMLHeadingElement {
  const heading = document.createElement('h1');
  heading.className = 'chip-name';
  heading.textContent = name;
  return heading;
}

function canTakeFocus(el: HTMLElement): boolean {
  if (el.tabIndex >= 0) return true;
  if (el.isContentEditable) return true;
  return el.matches('a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex]')
    && !el.matches(':disabled');
}

function focusMarked(el: HTMLElement): void {
  const scrolled = !canTakeFocus(el);
  if (scrolled) {
    el.tabIndex = -1;
    el.scrollIntoView({ block: 'center', inline: 'nearest' });
  }
  el.focus({ preventScroll: scrolled });
}

// After a route delivery the chip marks the element that should get the
// keyboard (data-route-focus); it may render it late, so the page looks once
// shortly after and then watches the document for a while. A newer delivery
// cancels the previous watch. Returns a function that cancels this one.
let cancelPending = () => {};
export function focusRouteTarget(): () => void {
  cancelPending();
  let observer: MutationObserver | null = null;
  let watchTimer: ReturnType<typeof setTimeout> | undefined;
  let done = false;
  const finish = () => {
    done = true;
    clearTimeout(firstLook);
    clearTimeout(watchTimer);
    if (observer) observer.disconnect();
  };
  const tryFocus = () => {
    const el = document.querySelector<HTMLElement>('[data-route-focus]');
    if (!el) return false;
    finish();
    focusMarked(el);
    return true;
  };
  const firstLook = setTimeout(() => {
    if (done || tryFocus()) return;
    observer = new MutationObserver(() => {
      if (!done) tryFocus();
    });
    observer.observe(document.documentElement, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['data-route-focus'],
    });
    watchTimer = setTimeout(finish, FOCUS_WATCH_MS);
  }, FOCUS_FIRST_LOOK_MS);
  cancelPending = finish;
  return finish;
}
