// One-time moves of stored settings, run when the main bundle loads.
import { DEFAULT_SIDEBAR_PINS, KEYS, SIDEBAR_PINS_MARKER } from './keys';
import { readKey, removeKey, writeKey } from './local_store';

// Backgrounds of the older set and their new names; "ink" is the default
// canvas, which is stored as no key at all.
const OLD_BACKGROUNDS: Record<string, string | null> = { ink: null, legacy: 'espresso', paper: 'graphite', mist: 'midnight' };
const LIGHT_BACKGROUNDS = new Set(['legacy', 'paper', 'mist']);

export function moveAppearanceKeys(): void {
  if (readKey('novra.ui.design') !== 'metro') {
    const accent = readKey('novra.accent');
    if (accent !== null) writeKey('novra.metro.accent', accent);
    const font = readKey('novra.ui.font');
    if (font !== null) writeKey('novra.metro.font', font);
    const background = readKey('novra.background');
    if (background !== null) {
      if (Object.hasOwn(OLD_BACKGROUNDS, background)) {
        const mapped = OLD_BACKGROUNDS[background];
        if (mapped === null || mapped === undefined) removeKey('novra.metro.background');
        else writeKey('novra.metro.background', mapped);
        if (LIGHT_BACKGROUNDS.has(background) && readKey(KEYS.theme) === null) writeKey(KEYS.theme, 'light');
      } else {
        writeKey('novra.metro.background', background);
      }
    }
  }
  for (const k of ['novra.accent', 'novra.background', 'novra.ui.font', 'novra.ui.design']) removeKey(k);
}

// The sidebar pins go back to the default once for every new marker.
export function resetSidebarPins(): void {
  if (readKey(KEYS.sidebarPinsReset) === SIDEBAR_PINS_MARKER) return;
  writeKey(KEYS.sidebarPins, JSON.stringify(DEFAULT_SIDEBAR_PINS));
  writeKey(KEYS.sidebarPinsReset, SIDEBAR_PINS_MARKER);
}
