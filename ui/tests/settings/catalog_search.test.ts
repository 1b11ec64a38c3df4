import { describe, expect, it } from 'vitest';
import { GROUPS, ITEMS, resolveSection, shownGroups, shownItems, type SettingsEnvironment } from '../../src/settings/catalog';
import { noMatchText, normalise, scoreItem, searchSettings } from '../../src/settings/search';

const DESKTOP: SettingsEnvironment = { web: false, popout: true, sideload: false };
const CHIP_WINDOW: SettingsEnvironment = { web: false, popout: false, sideload: false };
const WEB: SettingsEnvironment = { web: true, popout: false, sideload: false };
const SIDELOAD: SettingsEnvironment = { web: false, popout: true, sideload: true };

describe('catalogue', () => {
  it('holds eight groups and 27 items, each item in a known group', () => {
    expect(GROUPS.map((g) => g.id)).toEqual(['appearance', 'notifications', 'general', 'privacy', 'aiassistants', 'connections', 'studioadmin', 'about']);
    expect(ITEMS).toHaveLength(27);
    expect(new Set(ITEMS.map((i) => i.id)).size).toBe(27);
    for (const it of ITEMS) expect(GROUPS.some((g) => g.id === it.group), it.id).toBe(true);
  });

  it.each([
    ['desktop', DESKTOP, ['chipopen', 'launch', 'datafolder', 'remove', 'scale', 'device', 'studiovpn', 'serverupdate'], ['desktopapp', 'localchips']],
    ['chip window', CHIP_WINDOW, ['launch'], ['chipopen', 'desktopapp']],
    ['web build', WEB, ['desktopapp', 'theme', 'trash'], ['scale', 'launch', 'device', 'studiovpn', 'agentaccess', 'remove', 'serverupdate']],
    ['sideloading allowed', SIDELOAD, ['localchips'], ['desktopapp']],
  ])('in the %s shows and hides the right items', (_, env, shown, hidden) => {
    const ids = shownItems(env).map((i) => i.id);
    for (const id of shown) expect(ids, id).toContain(id);
    for (const id of hidden) expect(ids, id).not.toContain(id);
  });

  it('lists a group only while one of its items may be shown', () => {
    expect(shownGroups(DESKTOP).map((g) => g.id)).toContain('connections');
    expect(shownGroups(WEB).map((g) => g.id)).not.toContain('connections');
    expect(shownGroups(WEB).map((g) => g.id)).toContain('about');
  });
});

describe('opening a section by name', () => {
  it.each([
    ['info', DESKTOP, 'about', 'device'],
    ['settings/info', DESKTOP, 'about', 'device'],
    ['studiovpn', DESKTOP, 'connections', 'studiovpn'],
    ['studiovpn', WEB, 'about', 'desktopapp'],
    ['agentaccess', WEB, 'about', 'desktopapp'],
    ['notifications', DESKTOP, 'notifications', null],
    ['connections', WEB, 'appearance', null],
    ['a/b/trash', WEB, 'privacy', 'trash'],
    ['desktopapp', DESKTOP, 'appearance', null],
    ['nonsense', DESKTOP, 'appearance', null],
    [null, DESKTOP, 'appearance', null],
    ['usage', DESKTOP, 'privacy', 'usage'],
    ['about', DESKTOP, 'about', null],
  ])('%j in %j opens %s › %j', (name, env, group, item) => {
    expect(resolveSection(name, env as SettingsEnvironment)).toEqual({ group, item });
  });
});

describe('search', () => {
  it.each([
    ['Dark Mode', 'dark mode'], ['Café  crème!', 'cafe creme'], ['.chip file', '.chip file'], ['re-run', 're run'], ['  ', ''],
  ])('normalises %j to %j', (q, n) => {
    expect(normalise(q)).toBe(n);
  });

  it.each([
    ['dark', DESKTOP, 'theme'],
    ['zoom', DESKTOP, 'scale'],
    ['vpn', DESKTOP, 'studiovpn'],
    ['wireguard', DESKTOP, 'studiovpn'],
    ['trash', DESKTOP, 'trash'],
    ['Accent colour', DESKTOP, 'accent'],
    ['color', DESKTOP, 'accent'],
    ['hardware', DESKTOP, 'device'],
    ['claude', DESKTOP, 'connectai'],
    ['.chip', SIDELOAD, 'localchips'],
    ['startup', DESKTOP, 'launch'],
    ['wallpaper', DESKTOP, 'photo'],
  ])('%j finds %s first', (q, env, first) => {
    expect(searchSettings(q, env as SettingsEnvironment)[0]?.item.id).toBe(first);
  });

  it('scores a query word by its best field and adds the whole-query bonus', () => {
    const theme = ITEMS.find((i) => i.id === 'theme')!;
    // "dark" equals a keyword word (40) and the keyword "dark" (+50).
    expect(scoreItem(theme, 'dark')).toBe(90);
    // "them" starts the title's word (45) and the title itself (+30).
    expect(scoreItem(theme, 'them')).toBe(45 + 30);
    const accent = ITEMS.find((i) => i.id === 'accent')!;
    // Every word must score: "accent" in the title (60), "zzz" nowhere.
    expect(scoreItem(accent, 'accent zzz')).toBe(0);
    expect(scoreItem(accent, 'accent colour')).toBe(60 + 60 + 50);
  });

  it('keeps desktop-only items in the web build, described as the desktop app, 20 lower', () => {
    const hit = searchSettings('vpn', WEB)[0]!;
    expect(hit.item.id).toBe('studiovpn');
    expect(hit.desktopOnly).toBe(true);
    const desktop = searchSettings('vpn', DESKTOP)[0]!;
    expect(desktop.score - hit.score).toBe(20);
  });

  it('shows at most 12 hits, ties in title order', () => {
    const hits = searchSettings('a', DESKTOP);
    expect(hits.length).toBeLessThanOrEqual(12);
    for (let i = 1; i < hits.length; i++) {
      const [a, b] = [hits[i - 1]!, hits[i]!];
      expect(a.score > b.score || (a.score === b.score && a.item.title.localeCompare(b.item.title) <= 0)).toBe(true);
    }
  });

  it('finds nothing for a word no item knows', () => {
    expect(searchSettings('xylophone', DESKTOP)).toEqual([]);
    expect(noMatchText('xylophone')).toBe('Nothing in Settings matches “xylophone”.');
  });
});
