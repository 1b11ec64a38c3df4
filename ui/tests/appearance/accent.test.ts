import { describe, expect, it } from 'vitest';
// The functions alone, without culori's spaces: the page has only those the
// accent registers, and so do these tests.
import { converter, formatHex } from 'culori/fn';
import {
  ACCENT_PRESETS, accentProperties, contrast, DARK_BG, deriveAccent, inkFor, LIGHT_BG, mix, parseHex, reachContrast,
} from '../../src/appearance/accent';

// WCAG 2 written out from its definition, as an oracle for the library.
function luminance(hex: string): number {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
    .map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}
function wcag(a: string, b: string): number {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
}
const oklab = converter('oklab');
const hue = (hex: string) => {
  const c = oklab(hex)!;
  return (Math.atan2(c.b!, c.a!) * 180) / Math.PI;
};
const SURFACES = ['#e7e5e1', '#efeeeb', '#f4f3f1', '#ffffff'];

describe('colour text', () => {
  it.each([
    ['#ff805e', '#ff805e'], ['FF805E', '#ff805e'], ['#abc', '#aabbcc'], ['abc', '#aabbcc'], [' #68b8ec ', '#68b8ec'],
    ['#abcd', null], ['#ggg', null], ['', null], ['#ff805e0', null], ['rgb(1,2,3)', null],
  ])('%j reads as %j', (text, hex) => {
    expect(parseHex(text)).toBe(hex);
  });
});

describe('contrast', () => {
  it.each([
    ['#ffffff', '#000000'], ['#ff805e', DARK_BG], ['#ff805e', LIGHT_BG], ['#68b8ec', '#ffffff'], ['#777777', '#777777'],
  ])('%s on %s matches the WCAG definition', (a, b) => {
    expect(contrast(a, b)).toBeCloseTo(wcag(a, b), 6);
  });
  it('spans 1 to 21', () => {
    expect(contrast('#ffffff', '#000000')).toBeCloseTo(21, 6);
    expect(contrast('#123456', '#123456')).toBeCloseTo(1, 6);
  });
});

describe('accent derivation', () => {
  it.each(ACCENT_PRESETS.map((p) => [p.label, p.hex]))('%s is used unchanged in the dark theme', (_, hex) => {
    expect(wcag(hex, DARK_BG)).toBeGreaterThan(7);
    const d = deriveAccent(hex, 'dark');
    expect(d.accent).toBe(hex);
    expect(d.text).toBe(hex);
  });

  it.each(ACCENT_PRESETS.map((p) => [p.label, p.hex]))('%s is darkened just enough in the light theme, keeping its hue', (_, hex) => {
    expect(wcag(hex, LIGHT_BG)).toBeLessThan(2.3);
    const { accent, text } = deriveAccent(hex, 'light');
    expect(accent).not.toBe(hex);
    expect(wcag(accent, LIGHT_BG)).toBeGreaterThanOrEqual(4.5);
    expect(Math.abs(hue(accent) - hue(hex))).toBeLessThan(4);
    // The search keeps the lightest passing value: a step lighter fails.
    const lab = oklab(accent)!;
    expect(wcag(formatHex(converter('rgb')({ ...lab, l: lab.l + 0.01 }))!, LIGHT_BG)).toBeLessThan(4.5);
    for (const surface of SURFACES) {
      expect(wcag(text, surface), surface).toBeGreaterThanOrEqual(4.5);
      expect(wcag(text, mix(accent, surface, 0.18)), `mix on ${surface}`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it('lightens a dark accent on the dark background', () => {
    const out = reachContrast('#302080', DARK_BG);
    expect(wcag('#302080', DARK_BG)).toBeLessThan(4.5);
    expect(wcag(out, DARK_BG)).toBeGreaterThanOrEqual(4.5);
    expect(luminance(out)).toBeGreaterThan(luminance('#302080'));
  });

  it('mixes channel by channel', () => {
    expect(mix('#ffffff', '#000000', 0.18)).toBe('#2e2e2e');
    expect(mix('#ff805e', '#ff805e', 0.5)).toBe('#ff805e');
  });

  it.each([
    ['#ff805e', '#21140f'], ['#68b8ec', '#21140f'], ['#1a3d8f', '#ffffff'], ['#000000', '#ffffff'], ['#ffffff', '#21140f'],
  ])('ink on %s is %s, whichever reads better', (accent, ink) => {
    expect(inkFor(accent)).toBe(ink);
    expect(wcag(ink, accent)).toBeGreaterThanOrEqual(wcag(ink === '#ffffff' ? '#21140f' : '#ffffff', accent));
  });

  it('derives the scene colours from the dark theme whatever the theme', () => {
    const light = accentProperties('#68b8ec', 'light');
    const dark = accentProperties('#68b8ec', 'dark');
    expect(light['--accent-scene']).toBe(dark['--accent']);
    expect(light['--accent-scene-ink']).toBe(dark['--accent-ink']);
    expect(light['--accent']).not.toBe(dark['--accent']);
  });
});
