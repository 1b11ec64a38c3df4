// The interface scale: one factor by which the whole interface is drawn,
// set from the keyboard, the settings screen or a reset.
import { shellOperation } from '../engine/api';
import { shellHasWindows } from '../engine/ipc';
import { Observable } from '../session/observable';
import { readKey, removeKey, writeKey } from '../storage/local_store';
import { whenIdle } from '../shell/page_ready';

export const SCALE_KEY = 'novra.ui.scale';
export const SCALE_MIN = 0.6;
export const SCALE_MAX = 1.4;
export const SCALE_STEP = 0.05;
// The larger default is for Windows displays only; this shell is never one.
export const DEFAULT_SCALE = 1;

export function readStoredScale(text: string | null): number {
  if (text === null || text.trim() === '') return DEFAULT_SCALE;
  const v = Number(text);
  return Number.isFinite(v) && v >= SCALE_MIN && v <= SCALE_MAX ? v : DEFAULT_SCALE;
}

// The nearest step, without floating-point residue, within the bounds.
export function snapScale(v: number): number {
  const stepped = Math.round(Math.round(v / SCALE_STEP) * SCALE_STEP * 100) / 100;
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, stepped));
}

export const uiScale = new Observable<number>(readStoredScale(readKey(SCALE_KEY)));

let storeTimer: ReturnType<typeof setTimeout> | null = null;
let pendingFrame: number | null = null;
let scheduled = DEFAULT_SCALE;

function computeAppHeight(): void {
  const root = document.documentElement;
  const zoom = Number(root.style.getPropertyValue('zoom')) || 1;
  root.style.setProperty('--app-h', `${window.innerHeight / zoom}px`);
}

function cssZoom(s: number): void {
  const root = document.documentElement;
  if (s === 1) root.style.removeProperty('zoom');
  else root.style.setProperty('zoom', String(s));
  computeAppHeight();
}

function windowLabel(): string {
  const global = window.__novraPluginWin as { label?: unknown } | undefined;
  return typeof global?.label === 'string' ? global.label : 'main';
}

export function applyScale(s: number): void {
  // Without a window of its own the shell refuses to zoom: the page scales itself.
  if (!shellHasWindows()) {
    cssZoom(s);
    return;
  }
  shellOperation('webview', 'set_webview_zoom', { label: windowLabel(), value: s }).then(() => {
    document.documentElement.style.removeProperty('zoom');
    computeAppHeight();
    requestAnimationFrame(computeAppHeight);
  }, () => cssZoom(s));
}

export function setScale(v: number): void {
  const s = snapScale(v);
  if (storeTimer !== null) clearTimeout(storeTimer);
  storeTimer = setTimeout(() => {
    storeTimer = null;
    if (s === DEFAULT_SCALE) removeKey(SCALE_KEY);
    else writeKey(SCALE_KEY, String(s));
  }, 150);
  scheduled = s;
  if (pendingFrame === null) {
    pendingFrame = requestAnimationFrame(() => {
      pendingFrame = null;
      applyScale(scheduled);
    });
  }
  uiScale.set(s);
}

// Ctrl (or Cmd) with "=" or "+", "-" or "0", without Alt or Shift.
export function scaleKeyChange(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>, current: number): number | null {
  if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey) return null;
  if (e.key === '=' || e.key === '+') return current + SCALE_STEP;
  if (e.key === '-') return current - SCALE_STEP;
  if (e.key === '0') return DEFAULT_SCALE;
  return null;
}

// Applies the stored scale once and follows the keyboard and the window's
// height; the returned function stops both. The first height is read once
// the page is idle: read as the page's code starts, or with its first frame,
// it would lay the page out an extra time before its first screen, and only
// the hub's chip frames use it.
export function startUiScale(): () => void {
  applyScale(uiScale.get());
  let stopped = false;
  whenIdle(() => {
    if (!stopped) computeAppHeight();
  });
  const onKey = (e: KeyboardEvent) => {
    const next = scaleKeyChange(e, uiScale.get());
    if (next === null) return;
    e.preventDefault();
    setScale(next);
  };
  window.addEventListener('keydown', onKey);
  window.addEventListener('resize', computeAppHeight);
  return () => {
    stopped = true;
    window.removeEventListener('keydown', onKey);
    window.removeEventListener('resize', computeAppHeight);
  };
}
