// The accent colour and the colours derived from it for each theme: every
// derived colour keeps the accent's hue and chroma (OKLab a and b) and only
// moves its lightness until it reads against the surface it sits on.
import { converter, formatHex, modeLrgb, modeOklab, modeRgb, useMode as registerMode, wcagContrast, wcagLuminance, type Rgb } from 'culori/fn';

// Only the spaces the accent is worked out in, not every space culori knows:
// this runs as the page starts.
registerMode(modeRgb);
registerMode(modeLrgb);
registerMode(modeOklab);

export const ACCENT_PRESETS = [
  { id: 'orange', label: 'Orange', hex: '#ff805e' },
  { id: 'blue', label: 'Blue', hex: '#68b8ec' },
  { id: 'teal', label: 'Teal', hex: '#6bd1bd' },
  { id: 'violet', label: 'Violet', hex: '#b69af0' },
] as const;
export const DEFAULT_ACCENT = '#ff805e';

export const DARK_BG = '#111315';
export const LIGHT_BG = '#f4f3f1';
// The light theme's surfaces that accent-coloured text appears on.
const LIGHT_SURFACES = ['#e7e5e1', '#efeeeb', '#f4f3f1', '#ffffff'];
const DARK_INK = '#21140f';
const MIN_CONTRAST = 4.5;

const toOklab = converter('oklab');
const toRgb = converter('rgb');

// "#" (optional) and three or six hexadecimal digits, as "#rrggbb".
export function parseHex(text: string): string | null {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return null;
  const digits = m[1]!.toLowerCase();
  return `#${digits.length === 3 ? digits.split('').map((d) => d + d).join('') : digits}`;
}

export function contrast(a: string, b: string): number {
  return wcagContrast(a, b);
}

function rgbHex(c: Rgb): string {
  const channel = (v: number) => Math.min(255, Math.max(0, Math.round(v * 255))) / 255;
  return formatHex({ mode: 'rgb', r: channel(c.r), g: channel(c.g), b: channel(c.b) });
}

// The colour c, or c with its lightness searched towards black (on a light
// background) or white (on a dark one) until it reaches the minimum contrast.
export function reachContrast(c: string, background: string, min = MIN_CONTRAST): string {
  if (contrast(c, background) >= min) return c;
  const lab = toOklab(c)!;
  let lo = lab.l;
  let hi = wcagLuminance(background) > 0.18 ? 0 : 1;
  let best = rgbHex(toRgb({ ...lab, l: hi }));
  for (let i = 0; i < 24; i++) {
    const mid = (lo + hi) / 2;
    const candidate = rgbHex(toRgb({ ...lab, l: mid }));
    if (contrast(candidate, background) >= min) {
      best = candidate;
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return best;
}

// weight of a, the rest of b, channel by channel in sRGB.
export function mix(a: string, b: string, weight: number): string {
  const x = toRgb(a)!;
  const y = toRgb(b)!;
  const m = (p: number, q: number) => p * weight + q * (1 - weight);
  return rgbHex({ mode: 'rgb', r: m(x.r, y.r), g: m(x.g, y.g), b: m(x.b, y.b) });
}

export function inkFor(accent: string): string {
  return contrast(DARK_INK, accent) >= contrast('#ffffff', accent) ? DARK_INK : '#ffffff';
}

export interface AccentColours {
  accent: string;
  text: string;
  ink: string;
}

export function deriveAccent(chosen: string, theme: 'light' | 'dark'): AccentColours {
  const accent = reachContrast(chosen, theme === 'dark' ? DARK_BG : LIGHT_BG);
  let text = accent;
  if (theme === 'light') {
    for (const surface of LIGHT_SURFACES) {
      text = reachContrast(text, mix(accent, surface, 0.18));
      text = reachContrast(text, surface);
    }
  }
  return { accent, text, ink: inkFor(accent) };
}

export const ACCENT_PROPERTIES = ['--accent', '--accent-text', '--accent-ink', '--accent-scene', '--accent-scene-ink'] as const;

// The five custom properties for a chosen accent in the effective theme; the
// scene colours are always the dark theme's.
export function accentProperties(chosen: string, theme: 'light' | 'dark'): Record<(typeof ACCENT_PROPERTIES)[number], string> {
  const own = deriveAccent(chosen, theme);
  const scene = deriveAccent(chosen, 'dark');
  return {
    '--accent': own.accent, '--accent-text': own.text, '--accent-ink': own.ink,
    '--accent-scene': scene.accent, '--accent-scene-ink': scene.ink,
  };
}
