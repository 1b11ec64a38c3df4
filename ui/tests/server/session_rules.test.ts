import { afterEach, describe, expect, it, vi } from 'vitest';
import { followSessionRules } from '../../src/server/session_rules';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';

afterEach(() => {
  cloudSession.state.set({ ...SIGNED_OUT });
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe('one company at a time', () => {
  it('ends a team-server session when a cloud company becomes active, and the file server session with the cloud sign-in', async () => {
    const posted: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => { posted.push(url); return new Response(null, { status: 204 }); });
    localStorage.setItem('novra.server.url', 'http://team.test');
    localStorage.setItem('novra.server.token', 'tok');
    localStorage.setItem('novra.storage.session', JSON.stringify({ org: 'o1', url: 'https://files.test', token: 'ft', username: 'ana' }));
    const stop = followSessionRules();
    expect(localStorage.getItem('novra.server.token')).toBe('tok');
    cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: 'o1' });
    await vi.waitFor(() => expect(localStorage.getItem('novra.server.token')).toBeNull());
    expect(posted).toContain('http://team.test/v1/auth/logout');
    cloudSession.state.set({ ...SIGNED_OUT });
    await vi.waitFor(() => expect(localStorage.getItem('novra.storage.session')).toBeNull());
    expect(posted).toContain('https://files.test/v1/auth/logout');
    stop();
  });
});
