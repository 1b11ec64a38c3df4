import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  APPEARANCE_KEYS, readAppearance, refreshAppearance, restoreDefaultLook, setAccent, setCanvas, setFont, setGlass, setTheme,
} from '../../src/appearance/appearance';
import { CANVAS_PROPERTIES } from '../../src/appearance/canvas';
import { GLASS_DEFAULTS, lensMap, readTuning, rimProfile } from '../../src/appearance/glass';
import { nextSeasonEnd, photoLayer, readCompanyAppearance, readPhotoChoice } from '../../src/appearance/photo';
import { DEFAULT_SCALE, readStoredScale, scaleKeyChange, snapScale } from '../../src/appearance/ui_scale';

const root = () => document.documentElement;
const prop = (name: string) => root().style.getPropertyValue(name);

// The system's preferences as the page's media queries answer them.
function system({ light = false, reducedTransparency = false } = {}) {
  vi.spyOn(window, 'matchMedia').mockImplementation((q: string) => ({
    matches: (q.includes('light') && light) || (q.includes('reduced-transparency') && reducedTransparency),
    media: q, onchange: null, addEventListener: () => {}, removeEventListener: () => {},
    addListener: () => {}, removeListener: () => {}, dispatchEvent: () => false,
  }) as MediaQueryList);
}

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  root().removeAttribute('style');
  for (const a of ['data-theme', 'data-photo', 'data-glass']) root().removeAttribute(a);
});

describe('theme', () => {
  it.each([
    [null, false, 'system', 'dark'], [null, true, 'system', 'light'], ['light', false, 'light', 'light'],
    ['dark', true, 'dark', 'dark'], ['sepia', true, 'system', 'light'],
  ])('stored %j with a light system %j is %s, shown %s', (stored, light, theme, effective) => {
    system({ light });
    if (stored) localStorage.setItem(APPEARANCE_KEYS.theme, stored);
    refreshAppearance();
    expect(readAppearance().theme).toBe(theme);
    expect(root().getAttribute('data-theme')).toBe(effective);
    expect(root().style.colorScheme).toBe(effective);
  });

  it('stores nothing for "system"', () => {
    system();
    setTheme('light');
    expect(localStorage.getItem(APPEARANCE_KEYS.theme)).toBe('light');
    setTheme('system');
    expect(localStorage.getItem(APPEARANCE_KEYS.theme)).toBeNull();
  });
});

describe('canvas', () => {
  it('Midnight sets its eleven values and swaps them with the theme; Charcoal removes every one', () => {
    system();
    setTheme('dark');
    setCanvas('midnight');
    expect(CANVAS_PROPERTIES.map(prop)).toEqual(['#0f1320', '#0f1320', '#0a0d17', '#182033', '#1a2236', '#1a2236', '#222b41', '#141a2a', '#161d2f', '#171e2f', '#2a3550']);
    setTheme('light');
    expect(prop('--bg')).toBe('#eef2f8');
    expect(prop('--raised')).toBe('#cfd8e6');
    setCanvas('charcoal');
    expect(CANVAS_PROPERTIES.map(prop).filter(Boolean)).toEqual([]);
    expect(localStorage.getItem(APPEARANCE_KEYS.canvas)).toBeNull();
  });

  it('counts an unknown stored canvas as Charcoal', () => {
    system();
    localStorage.setItem(APPEARANCE_KEYS.canvas, 'plaid');
    refreshAppearance();
    expect(readAppearance().canvas).toBe('charcoal');
    expect(prop('--bg')).toBe('');
  });
});

describe('accent and font', () => {
  it('writes the five accent colours, derives them again on a theme change, and removes them all', () => {
    system();
    setTheme('dark');
    setAccent('#68B8EC');
    expect(localStorage.getItem(APPEARANCE_KEYS.accent)).toBe('#68b8ec');
    expect(prop('--accent')).toBe('#68b8ec');
    setTheme('light');
    expect(prop('--accent')).not.toBe('#68b8ec');
    expect(prop('--accent-scene')).toBe('#68b8ec');
    setAccent(null);
    expect(['--accent', '--accent-text', '--accent-ink', '--accent-scene', '--accent-scene-ink'].map(prop).filter(Boolean)).toEqual([]);
  });

  it('sets the font stack and removes it with the default', () => {
    system();
    setFont('mono');
    expect(prop('--font-ui')).toContain('"JetBrains Mono"');
    expect(localStorage.getItem(APPEARANCE_KEYS.font)).toBe('mono');
    restoreDefaultLook();
    expect(prop('--font-ui')).toBe('');
    expect(localStorage.getItem(APPEARANCE_KEYS.font)).toBeNull();
  });
});

describe('liquid glass', () => {
  it('is on while nothing is stored, writes its tuning, and stays off under reduced transparency', () => {
    system();
    refreshAppearance();
    expect(root().getAttribute('data-glass')).toBe('liquid');
    expect(prop('--glass-blur')).toBe('4.5px');
    expect(prop('--glass-tint-panel')).toBe('29%');
    system({ reducedTransparency: true });
    refreshAppearance();
    expect(root().hasAttribute('data-glass')).toBe(false);
    expect(prop('--glass-blur')).toBe('');
  });

  it('restoring the default look switches it off although its default is on', () => {
    system();
    setGlass(true);
    localStorage.setItem(APPEARANCE_KEYS.theme, 'light');
    localStorage.setItem(APPEARANCE_KEYS.photo, 'none');
    restoreDefaultLook();
    expect(localStorage.getItem(APPEARANCE_KEYS.glass)).toBe('0');
    expect(root().hasAttribute('data-glass')).toBe(false);
    expect(localStorage.getItem(APPEARANCE_KEYS.theme)).toBeNull();
    expect(localStorage.getItem(APPEARANCE_KEYS.photo)).toBeNull();
  });

  it('keeps from a stored tuning only the values of the default types', () => {
    const t = readTuning(JSON.stringify({ blur: 9, map: 7, noiseType: 'turbulence', scale: 'big', saturate: null, extra: 1 }));
    expect(t).toEqual({ ...GLASS_DEFAULTS, blur: 9, noiseType: 'turbulence' });
    expect(readTuning('[1,2]')).toEqual(GLASS_DEFAULTS);
    expect(readTuning('{')).toEqual(GLASS_DEFAULTS);
  });

  it.each([
    [0, 0.21, 3.25, 0], [0.21, 0.21, 3.25, 0], [1, 0.21, 3.25, 1], [-1, 0.21, 3.25, -1],
    [0.5, 0, 1, 0.5], [-0.75, 0.5, 1, -0.5], [1, 2, 3, 1], [0.5, 0, 0, 0.5 ** 0.1],
  ])('the rim at u=%d with start %d and power %d is %d', (u, s, p, r) => {
    expect(rimProfile(u, s, p)).toBeCloseTo(r, 9);
  });

  it('makes a 128 × 128 map with no displacement in the middle and full displacement at the rims', () => {
    const map = lensMap(GLASS_DEFAULTS);
    expect(map.length).toBe(128 * 128 * 4);
    const px = (x: number, y: number) => Array.from(map.slice((y * 128 + x) * 4, (y * 128 + x) * 4 + 4));
    expect(px(64, 64)).toEqual([128, 128, 128, 255]);
    expect(px(0, 127)).toEqual([255, 1, 128, 255]);
    expect(px(127, 0)).toEqual([1, 255, 128, 255]);
  });
});

describe('background photo', () => {
  const company = readCompanyAppearance({
    backgrounds: [{ id: 'studio-1', path: 'https://cdn/s1.jpg', label: 'Studio' }, { id: 'bad id', path: 'x' }],
    light: 'https://cdn/xmas-l.jpg', dark: 'https://cdn/xmas-d.jpg', light_until: 1000, dark_until: 2000,
    normal_light: 'https://cdn/l.jpg', normal_dark: null, revision: 3,
  });

  it.each([
    [null, 'default'], ['lamp', 'lamp'], ['none', 'none'], ['bg:studio-1', 'bg:studio-1'], ['bg:', 'default'],
    ['bg:has space', 'default'], [`bg:${'a'.repeat(65)}`, 'default'], ['sunset', 'default'],
  ])('stored %j is the choice %j', (stored, choice) => {
    expect(readPhotoChoice(stored)).toBe(choice);
  });

  it('shows the seasonal pictures until they end, then the normal ones, then the carried one', () => {
    expect(company!.backgrounds.map((b) => b.id)).toEqual(['studio-1']);
    expect(photoLayer('default', company, '/lamp.jpg', 500)).toEqual({ kind: 'photo', light: 'url("https://cdn/xmas-l.jpg")', dark: 'url("https://cdn/xmas-d.jpg")' });
    expect(photoLayer('default', company, '/lamp.jpg', 1500)).toEqual({ kind: 'photo', light: 'url("https://cdn/l.jpg")', dark: 'url("https://cdn/xmas-d.jpg")' });
    expect(photoLayer('default', company, '/lamp.jpg', 2500)).toEqual({ kind: 'photo', light: 'url("https://cdn/l.jpg")', dark: 'url("/lamp.jpg")' });
    expect(nextSeasonEnd(company, 500)).toBe(1000);
    expect(nextSeasonEnd(company, 2500)).toBeNull();
    expect(photoLayer('bg:studio-1', company, '/lamp.jpg', 0)?.dark).toBe('url("https://cdn/s1.jpg")');
    expect(photoLayer('none', company, '/lamp.jpg', 0)).toBeNull();
  });

  it('shows the company colour when the company chose two valid colours', () => {
    const colour = readCompanyAppearance({ company: { mode: 'colour', light: '#eeddcc', dark: '#112233', revision: 1 } });
    expect(photoLayer('default', colour, '/lamp.jpg', 0)).toEqual({ kind: 'colour', light: 'linear-gradient(#eeddcc, #eeddcc)', dark: 'linear-gradient(#112233, #112233)' });
    const broken = readCompanyAppearance({ company: { mode: 'colour', light: '#eee', dark: '#112233' } });
    expect(photoLayer('default', broken, '/lamp.jpg', 0)?.kind).toBe('photo');
  });

  it('sets the photo attribute and pictures on the document, and removes them for none', () => {
    system();
    refreshAppearance();
    expect(root().getAttribute('data-photo')).toBe('photo');
    expect(prop('--bg-photo-dark')).toMatch(/^url\(".*lamp.*\.jpg"\)$/);
    localStorage.setItem(APPEARANCE_KEYS.photo, 'none');
    refreshAppearance();
    expect(root().hasAttribute('data-photo')).toBe(false);
    expect(prop('--bg-photo-dark')).toBe('');
  });
});

describe('interface scale', () => {
  it.each([[1.42, 1.4], [0.57, 0.6], [1.02, 1], [1.13, 1.15], [0.6, 0.6], [1.076, 1.1], [0.1, 0.6]])('a request of %d gives %d', (v, s) => {
    expect(snapScale(v)).toBe(s);
  });
  it.each([['1.2', 1.2], ['abc', DEFAULT_SCALE], ['2', DEFAULT_SCALE], [null, DEFAULT_SCALE], ['0.6', 0.6], ['', DEFAULT_SCALE]])('stored %j reads as %d', (text, s) => {
    expect(readStoredScale(text)).toBe(s);
  });
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>>) =>
    ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });
  it.each([
    ['=', { ctrlKey: true }, 1.05], ['+', { ctrlKey: true }, 1.05], ['-', { metaKey: true }, 0.95], ['0', { ctrlKey: true }, DEFAULT_SCALE],
    ['=', { ctrlKey: true, shiftKey: true }, null], ['=', { ctrlKey: true, altKey: true }, null], ['=', {}, null], ['a', { ctrlKey: true }, null],
  ])('%s with %j changes the scale to %j', (k, mods, next) => {
    const out = scaleKeyChange(key(k, mods), 1);
    if (next === null) expect(out).toBeNull();
    else expect(out).toBeCloseTo(next, 9);
  });
});
