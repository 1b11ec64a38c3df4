import { afterEach, describe, expect, it, vi } from 'vitest';
import { applyTheme, PREF_CHANGED, SyncedPrefs, type PrefChange } from '../../src/storage/synced_prefs';
import { moveAppearanceKeys, resetSidebarPins } from '../../src/storage/appearance_moves';
import { installBridge, removeBridge } from '../fake_bridge';

afterEach(() => {
  localStorage.clear();
  removeBridge();
  vi.restoreAllMocks();
});

describe('preferences shared by every window', () => {
  it('writes, announces with its own origin, and ignores the echo of its own change', async () => {
    const bridge = installBridge();
    const sent: PrefChange[] = [];
    const a = new SyncedPrefs(async (c) => { sent.push(c); });
    const b = new SyncedPrefs(async () => {});
    const seenA: (string | null)[] = [];
    const seenB: (string | null)[] = [];
    a.watch('novra.metro.theme', (v) => seenA.push(v));
    b.watch('novra.metro.theme', (v) => seenB.push(v));
    a.set('novra.metro.theme', 'light');
    expect(localStorage.getItem('novra.metro.theme')).toBe('light');
    expect(sent).toEqual([{ key: 'novra.metro.theme', value: 'light', origin: a.origin }]);
    expect(a.origin).toMatch(/^w[0-9a-z]+$/);
    expect(a.origin).not.toBe(b.origin);
    bridge.emit(PREF_CHANGED, sent[0]);
    a.set('novra.metro.theme', null);
    bridge.emit(PREF_CHANGED, sent[1]);
    expect(seenA).toEqual([]);
    expect(seenB).toEqual(['light', null]);
  });

  it('applies a change reported by the browser storage event', () => {
    const p = new SyncedPrefs(async () => {});
    const seen: (string | null)[] = [];
    p.watch('novra.chips.openIn', (v) => seen.push(v));
    localStorage.setItem('novra.chips.openIn', 'window');
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.chips.openIn' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.font' }));
    expect(seen).toEqual(['window']);
  });

  it.each([
    ['light', 'light'], ['dark', 'dark'], ['system', 'dark'], [null, 'dark'],
  ])('the stored theme %s shows as %s on a dark system', (stored, want) => {
    vi.spyOn(window, 'matchMedia').mockImplementation(() => ({ matches: false }) as MediaQueryList);
    applyTheme(stored);
    expect(document.documentElement.getAttribute('data-theme')).toBe(want);
  });

  it('falls back to dark when the system cannot be asked', () => {
    vi.spyOn(window, 'matchMedia').mockImplementation(() => { throw new Error('no'); });
    applyTheme('system');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});

describe('start-up moves of stored settings', () => {
  it.each([
    ['paper', { 'novra.metro.background': 'graphite', 'novra.metro.theme': 'light' }],
    ['mist', { 'novra.metro.background': 'midnight', 'novra.metro.theme': 'light' }],
    ['legacy', { 'novra.metro.background': 'espresso', 'novra.metro.theme': 'light' }],
    ['ink', {}],
    ['aurora', { 'novra.metro.background': 'aurora' }],
  ])('an older background %s', (old, want) => {
    localStorage.setItem('novra.background', old);
    localStorage.setItem('novra.accent', '#112233');
    moveAppearanceKeys();
    const stored = Object.fromEntries(Object.keys(localStorage).map((k) => [k, localStorage.getItem(k)]));
    expect(stored).toEqual({ ...want, 'novra.metro.accent': '#112233' });
  });

  it('keeps a stored theme and moves nothing once the design is already the new one', () => {
    localStorage.setItem('novra.metro.theme', 'dark');
    localStorage.setItem('novra.background', 'paper');
    moveAppearanceKeys();
    expect(localStorage.getItem('novra.metro.theme')).toBe('dark');
    localStorage.clear();
    localStorage.setItem('novra.ui.design', 'metro');
    localStorage.setItem('novra.accent', '#445566');
    moveAppearanceKeys();
    expect(Object.keys(localStorage)).toEqual([]);
  });

  it('resets the sidebar pins once for a new marker', () => {
    localStorage.setItem('novra.sidebar.pins', '["vault"]');
    localStorage.setItem('novra.sidebar.pinsReset', '2025-01-01');
    resetSidebarPins();
    expect(JSON.parse(localStorage.getItem('novra.sidebar.pins')!)).toEqual(['hr', 'flow', 'flow#docs', 'flow#dashboards']);
    localStorage.setItem('novra.sidebar.pins', '["vault"]');
    resetSidebarPins();
    expect(localStorage.getItem('novra.sidebar.pins')).toBe('["vault"]');
  });
});
