import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { introPending, markIntroSeen, recordFirstStartMove } from '../../src/session/studio_move';
import { readTeamSession } from '../../src/session/team_server';

const MOVE = 'novra.cloud.moveFromStudio';
let requests: string[];

beforeEach(() => {
  requests = [];
  vi.stubGlobal('fetch', async (url: string) => {
    requests.push(url);
    return new Response('{}', { status: 200 });
  });
  introPending.set(false);
});
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

function storeTeamSession(user: string) {
  localStorage.setItem('novra.server.url', 'http://127.0.0.1:9');
  localStorage.setItem('novra.server.token', 'tok');
  localStorage.setItem('novra.server.user', user);
  localStorage.setItem('novra.server.lastAuth', String(Date.now()));
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the first start on a device', () => {
  const cases: {
    name: string; user?: string; before?: string;
    want: { record: unknown; found: boolean; pending: boolean; signedIn: boolean };
  }[] = [
    { name: 'without a team-server session', want: { record: { at: 1000, email: null }, found: false, pending: false, signedIn: false } },
    { name: 'with a session of an e-mail user', user: 'Ana@Studio.Test',
      want: { record: { at: 1000, email: 'ana@studio.test', intro: 'pending' }, found: true, pending: true, signedIn: false } },
    { name: 'with a session of a plain user name', user: 'ana',
      want: { record: { at: 1000, email: null, intro: 'pending' }, found: true, pending: true, signedIn: false } },
    { name: 'a later start keeps the session', user: 'ana', before: JSON.stringify({ at: 5, email: null }),
      want: { record: { at: 5, email: null }, found: false, pending: false, signedIn: true } },
  ];
  it.each(cases)('$name', async (c) => {
    if (c.user) storeTeamSession(c.user);
    if (c.before) localStorage.setItem(MOVE, c.before);
    expect(recordFirstStartMove(1000)).toBe(c.want.found);
    await settle();
    expect(JSON.parse(localStorage.getItem(MOVE)!)).toEqual(c.want.record);
    expect(introPending.get()).toBe(c.want.pending);
    expect(readTeamSession().signedIn).toBe(c.want.signedIn);
    // The server is told the session ended only when it was ended here.
    expect(requests).toEqual(c.want.found ? ['http://127.0.0.1:9/v1/auth/logout'] : []);
  });

  it('marks the intro seen and keeps the rest of the record', async () => {
    storeTeamSession('ana@studio.test');
    recordFirstStartMove(1000);
    await settle();
    markIntroSeen();
    expect(JSON.parse(localStorage.getItem(MOVE)!)).toEqual({ at: 1000, email: 'ana@studio.test', intro: 'seen' });
    expect(introPending.get()).toBe(false);
    // A second start neither shows the intro again nor rewrites the record.
    expect(recordFirstStartMove(2000)).toBe(false);
    expect(JSON.parse(localStorage.getItem(MOVE)!).intro).toBe('seen');
  });
});
