import { afterEach, describe, expect, it, vi } from 'vitest';
import { takeSessionHandoff } from '../../src/storage/session_handoff';
import { clearWebStorage, SignOutWatcher } from '../../src/storage/web_storage_wipe';
import { readJson, readKey, writeKey } from '../../src/storage/local_store';
import { readTeamSession } from '../../src/session/team_server';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  sessionStorage.clear();
});

describe('team-server hand-off by address', () => {
  it.each([
    ['http://app/?_clServer=%20https://team.example/%2F/&_clToken=t1&_clUser=ana&_clRole=admin&tab=2#x', '/?tab=2#x', 'https://team.example', true],
    ['http://app/index.html?_clToken=t1&_clUser=ana', '/index.html', null, true],
    ['http://app/?_clServer=https://s&_clToken=t1', '/', 'https://s', false],
    ['http://app/?tab=2', null, null, false],
  ])('%s', (href, clean, server, session) => {
    expect(takeSessionHandoff(href, 1234)).toBe(clean);
    expect(readKey('novra.server.url')).toBe(server);
    const stored = ['token', 'user', 'role', 'lastAuth', 'keep'].map((k) => readKey(`novra.server.${k}`));
    expect(stored).toEqual(session ? ['t1', 'ana', 'member', '1234', '1'] : [null, null, null, null, null]);
  });

  it('counts a session as signed in until its lifetime runs out, unless the user chose to stay signed in', () => {
    takeSessionHandoff('http://app/?_clToken=t&_clUser=u', 0);
    expect(readTeamSession(10_000 * 60_000).signedIn, 'a handed-over session stays signed in').toBe(true);
    writeKey('novra.server.keep', '0');
    // The lifetime counts from the sign-in: 720 minutes unless the server announced another.
    expect(readTeamSession(720 * 60_000).signedIn).toBe(true);
    expect(readTeamSession(720 * 60_000 + 1).signedIn).toBe(false);
    for (const idle of ['0', 'soon']) {
      writeKey('novra.server.idleMins', idle);
      expect(readTeamSession(719 * 60_000).signedIn, idle).toBe(true);
    }
    writeKey('novra.server.idleMins', '10');
    expect(readTeamSession(11 * 60_000)).toEqual({ signedIn: false, user: null, role: null, mustChangePassword: false });
  });
});

describe('guarded storage', () => {
  const refusing = {
    getItem: () => { throw new Error('denied'); },
    setItem: () => { throw new Error('full'); },
    removeItem: () => { throw new Error('denied'); },
  };
  it.each([
    ['a storage whose calls throw', () => refusing],
    ['a storage that cannot even be reached', () => { throw new Error('disabled'); }],
  ])('reads %s as empty and drops writes', (_name, getter) => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(getter as unknown as () => Storage);
    expect(() => writeKey('novra.a', '1')).not.toThrow();
    expect(readKey('novra.a')).toBeNull();
    expect(readJson('novra.a', { d: 1 })).toEqual({ d: 1 });
  });

  it('reads JSON that does not parse as the default', () => {
    writeKey('novra.sidebar.pins', '[not json');
    expect(readJson('novra.sidebar.pins', ['hr'])).toEqual(['hr']);
  });
});

describe('the local-data wipe after sign-out', () => {
  it('clears storage keeping only the appearance keys when asked', async () => {
    for (const [k, v] of [['novra.metro.theme', 'light'], ['novra.metro.accent', '#123456'], ['novra.server.token', 't'], ['other', 'x']]) {
      localStorage.setItem(k!, v!);
    }
    sessionStorage.setItem('novra.noticeDismissed', '1');
    await clearWebStorage(true);
    expect(Object.keys(localStorage).sort()).toEqual(['novra.metro.accent', 'novra.metro.theme']);
    expect(sessionStorage.length).toBe(0);
    await clearWebStorage(false);
    expect(localStorage.length).toBe(0);
  });

  function watcher(deliberate: boolean) {
    const steps: string[] = [];
    const w = new SignOutWatcher({
      clear: async (keep) => { steps.push(`clear:${keep}`); },
      wipe: async () => { steps.push('wipe'); },
      reload: () => steps.push('reload'),
    }, () => deliberate);
    return { w, steps };
  }

  it('runs after a deliberate sign-out, once', async () => {
    const { w, steps } = watcher(true);
    await w.observe(true);
    await Promise.all([w.observe(false), w.observe(false)]);
    expect(steps).toEqual(['clear:true', 'wipe', 'reload']);
  });

  it.each([
    ['a session that ends by itself (401, expired refresh, first-start move)', [true, false], false],
    ['a page that starts signed out', [false, false], true],
  ] as const)('never runs for %s', async (_name, states, deliberate) => {
    const { w, steps } = watcher(deliberate);
    for (const s of states) await w.observe(s);
    expect(steps).toEqual([]);
  });
});
