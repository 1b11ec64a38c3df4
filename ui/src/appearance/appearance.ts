// The appearance engine: reads the stored choices, applies them to the
// document element, and applies them again when the effective theme, the
// system's preferences or another window's choice change.
import { api } from '../engine/api';
import { hasEngine } from '../engine/ipc';
import { cloudSession } from '../session/cloud_session';
import { Observable } from '../session/observable';
import { CompanyAppearanceFollower } from './company_appearance';
import { readKey } from '../storage/local_store';
import { syncedPrefs, type SyncedPrefs } from '../storage/synced_prefs';
import { ACCENT_PROPERTIES, accentProperties, parseHex } from './accent';
import { CANVAS_PROPERTIES, canvasOf, canvasProperties } from './canvas';
import { fontOf } from './fonts';
import { GLASS_PROPERTIES, glassProperties, readTuning, type GlassTuning } from './glass';
import { GlassLens, isChromium } from './glass_lens';
import { photoLayer, readCompanyAppearance, readPhotoChoice, type PhotoChoice } from './photo';
import lampUrl from '../assets/lamp.jpg';
import { whenIdle } from '../shell/page_ready';

export const APPEARANCE_KEYS = {
  theme: 'novra.metro.theme',
  accent: 'novra.metro.accent',
  canvas: 'novra.metro.background',
  font: 'novra.metro.font',
  photo: 'novra.metro.backgroundPhoto',
  glass: 'novra.metro.liquidGlass',
  tuning: 'novra.metro.liquidGlass.tuning',
  companyAppearance: 'novra.metro.bgAppearance',
} as const;

export type ThemeChoice = 'light' | 'dark' | 'system';

export interface Appearance {
  theme: ThemeChoice;
  effectiveTheme: 'light' | 'dark';
  accent: string | null;
  canvas: string;
  photo: PhotoChoice;
  glass: boolean;
  tuning: GlassTuning;
  font: string;
}

function media(query: string): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function systemTheme(): 'light' | 'dark' {
  return media('(prefers-color-scheme: light)') ? 'light' : 'dark';
}

export function readAppearance(): Appearance {
  const stored = readKey(APPEARANCE_KEYS.theme);
  const theme: ThemeChoice = stored === 'light' || stored === 'dark' ? stored : 'system';
  return {
    theme,
    effectiveTheme: theme === 'system' ? systemTheme() : theme,
    accent: parseHex(readKey(APPEARANCE_KEYS.accent) ?? ''),
    canvas: canvasOf(readKey(APPEARANCE_KEYS.canvas)).id,
    photo: readPhotoChoice(readKey(APPEARANCE_KEYS.photo)),
    glass: readKey(APPEARANCE_KEYS.glass) !== '0',
    tuning: readTuning(readKey(APPEARANCE_KEYS.tuning)),
    font: fontOf(readKey(APPEARANCE_KEYS.font)).id,
  };
}

export const appearance = new Observable<Appearance>(readAppearance());

function setProperties(root: HTMLElement, names: readonly string[], values: Record<string, string>): void {
  for (const name of names) {
    const v = values[name];
    if (v === undefined) root.style.removeProperty(name);
    else root.style.setProperty(name, v);
  }
}

// While the theme changes, nothing fades from the old colours to the new:
// a fading control would show the old theme for a moment (and WebKit may
// keep it until the page loads again). Transitions come back once the new
// colours are drawn.
function switchWithoutTransitions(root: HTMLElement): void {
  root.setAttribute('data-theme-switch', '');
  const view = root.ownerDocument.defaultView;
  const later = view?.requestAnimationFrame?.bind(view) ?? ((f: () => void) => setTimeout(f, 0));
  later(() => later(() => root.removeAttribute('data-theme-switch')));
}

export function applyAppearance(a: Appearance, root: HTMLElement = document.documentElement, now = Date.now()): void {
  const was = root.getAttribute('data-theme');
  if (was !== null && was !== a.effectiveTheme) switchWithoutTransitions(root);
  root.setAttribute('data-theme', a.effectiveTheme);
  root.style.colorScheme = a.effectiveTheme;
  setProperties(root, ACCENT_PROPERTIES, a.accent ? accentProperties(a.accent, a.effectiveTheme) : {});
  setProperties(root, CANVAS_PROPERTIES, canvasProperties(a.canvas, a.effectiveTheme));
  if (a.font === 'segoe' && readKey(APPEARANCE_KEYS.font) === null) root.style.removeProperty('--font-ui');
  else root.style.setProperty('--font-ui', fontOf(a.font).stack);

  const company = readCompanyAppearance(safeJson(readKey(APPEARANCE_KEYS.companyAppearance)));
  const layer = photoLayer(a.photo, company, lampUrl, now);
  if (layer) {
    root.setAttribute('data-photo', layer.kind);
    root.style.setProperty('--bg-photo-light', layer.light);
    root.style.setProperty('--bg-photo-dark', layer.dark);
  } else {
    root.removeAttribute('data-photo');
    root.style.removeProperty('--bg-photo-light');
    root.style.removeProperty('--bg-photo-dark');
  }

  const glassOn = a.glass && !media('(prefers-reduced-transparency: reduce)');
  setProperties(root, GLASS_PROPERTIES, glassOn ? glassProperties(a.tuning) : {});
  if (glassOn) root.setAttribute('data-glass', 'liquid');
  else root.removeAttribute('data-glass');
  if (glassOn && lensWanted()) lens.apply(a.tuning);
  else lens.remove();
}

const lens = new GlassLens(document, undefined, whenIdle);
function lensWanted(): boolean {
  try {
    return isChromium();
  } catch {
    return false;
  }
}

function safeJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function refreshAppearance(): void {
  const a = readAppearance();
  applyAppearance(a);
  appearance.set(a);
}

// Stores a choice (null removes it), tells the other windows, re-applies.
export function choose(key: string, value: string | null, prefs: SyncedPrefs = syncedPrefs): void {
  prefs.set(key, value);
  refreshAppearance();
}

export const setTheme = (t: ThemeChoice) => choose(APPEARANCE_KEYS.theme, t === 'system' ? null : t);
export const setAccent = (hex: string | null) => choose(APPEARANCE_KEYS.accent, hex === null ? null : parseHex(hex));
export const setCanvas = (id: string) => choose(APPEARANCE_KEYS.canvas, id === 'charcoal' ? null : canvasOf(id).id);
export const setPhoto = (choice: PhotoChoice) => choose(APPEARANCE_KEYS.photo, choice === 'default' ? null : choice);
export const setGlass = (on: boolean) => choose(APPEARANCE_KEYS.glass, on ? '1' : '0');
export const setTuning = (t: GlassTuning) => choose(APPEARANCE_KEYS.tuning, JSON.stringify(t));
export const setFont = (id: string | null) => choose(APPEARANCE_KEYS.font, id === null ? null : fontOf(id).id);

// Theme back to the system's, no accent or font, Charcoal, the default photo
// and the glass switched off (it is on only while nothing is stored).
export function restoreDefaultLook(prefs: SyncedPrefs = syncedPrefs): void {
  prefs.set(APPEARANCE_KEYS.theme, null);
  prefs.set(APPEARANCE_KEYS.accent, null);
  prefs.set(APPEARANCE_KEYS.font, null);
  prefs.set(APPEARANCE_KEYS.canvas, null);
  prefs.set(APPEARANCE_KEYS.photo, null);
  prefs.set(APPEARANCE_KEYS.glass, '0');
  refreshAppearance();
}

// Applies the stored look and keeps it current; the returned function stops.
export function startAppearance(prefs: SyncedPrefs = syncedPrefs): () => void {
  refreshAppearance();
  const stops = Object.values(APPEARANCE_KEYS).map((key) => prefs.watch(key, refreshAppearance));
  const queries = ['(prefers-color-scheme: light)', '(prefers-reduced-transparency: reduce)'].flatMap((q) => {
    try {
      return typeof window.matchMedia === 'function' ? [window.matchMedia(q)] : [];
    } catch {
      return [];
    }
  });
  for (const q of queries) q.addEventListener('change', refreshAppearance);
  // The company's appearance, fetched again at every change of the session.
  const follower = new CompanyAppearanceFollower(
    { fetch: (org) => api.cloud.rpc({ name: 'get_app_appearance', args: { p_org: org } }), now: Date.now },
    (choice) => choose(APPEARANCE_KEYS.photo, choice, prefs), refreshAppearance);
  if (hasEngine()) {
    const follow = () => {
      const s = cloudSession.state.get();
      void follower.refresh(s.status === 'signedIn' ? s.activeOrgId : null);
    };
    follow();
    stops.push(cloudSession.state.subscribe(follow));
  }
  return () => {
    follower.stop();
    for (const s of stops) s();
    for (const q of queries) q.removeEventListener('change', refreshAppearance);
  };
}
