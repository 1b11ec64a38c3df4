import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { server } from '../../src/server/team_client';
import { jsonRequest } from '../../src/server/http_core';
import { ServerHttpError, refreshTeamSession, teamSession } from '../../src/session/team_server';

let seen: { method: string; url: string; body: unknown; auth: string | null }[];
let reply: () => Response;
beforeEach(() => {
  seen = [];
  reply = () => new Response('{"ok":true}', { status: 200 });
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    seen.push({ method: init.method ?? 'GET', url, body: init.body ? JSON.parse(String(init.body)) : null, auth: headers.Authorization ?? null });
    return reply();
  });
  localStorage.setItem('novra.server.url', 'http://team.test');
  localStorage.setItem('novra.server.token', 'tok');
  localStorage.setItem('novra.server.user', 'ana');
  localStorage.setItem('novra.server.keep', '1');
  refreshTeamSession();
});
afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
  refreshTeamSession();
});

describe('team-server requests', () => {
  it.each([
    ['a tag of a workspace', () => server.workspaces.deleteTag('w 1', 'a/b'), 'DELETE', 'http://team.test/v1/workspaces/w%201/tags/a%2Fb', null],
    ['references of a document', () => server.refs.forDoc('flow', 'docs', 'd?1'), 'GET', 'http://team.test/v1/refs/for-doc?plugin=flow&collection=docs&id=d%3F1', null],
    ['a notification mark', () => server.notifications.markRead(9, 'demo'), 'POST', 'http://team.test/v1/notifications/read', { upToId: 9, pluginId: 'demo' }],
    ['usage counts', () => server.pluginMetrics.counts('_core', '2026-12-27', { 'tab.home.opened': 1 }), 'POST', 'http://team.test/v1/plugin-metrics/_core/counts', { day: '2026-12-27', counts: { 'tab.home.opened': 1 } }],
    ['a chip\u2019s own API', () => server.domain.call('demo', 'post', '/v1/demo/items', { a: 1 }, { Authorization: 'x', 'X-Trace': '1' }), 'POST', 'http://team.test/v1/demo/items', { a: 1 }],
  ])('%s', async (_name, run, method, url, body) => {
    await run();
    expect(seen).toEqual([{ method, url, body, auth: 'Bearer tok' }]);
  });

  it.each([
    [{ error: 'plain words' }, 'plain words'],
    [{ error: { message: 'nested words', code: 'c' } }, 'nested words'],
    [{ error: { message: '', code: 'only_code' } }, 'only_code'],
    [null, 'HTTP 418'],
  ])('a failure with %j reads %s', async (body, message) => {
    reply = () => new Response(body === null ? '' : JSON.stringify(body), { status: 418 });
    const failure = await server.me().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ServerHttpError);
    expect(failure).toMatchObject({ status: 418, message });
  });

  it('ends the session on a 401 of an ordinary request, once, but not on a sign-in path', async () => {
    reply = () => new Response('{"error":"unauthorized"}', { status: 401 });
    let told = 0;
    const stop = teamSession.subscribe(() => { told++; });
    await jsonRequest('team', '/v1/auth/verify', { method: 'POST', body: { password: 'x' } }).catch(() => null);
    expect(localStorage.getItem('novra.server.token')).toBe('tok');
    await expect(Promise.all([server.me(), server.modules.catalog()])).rejects.toMatchObject({ status: 401 });
    expect(localStorage.getItem('novra.server.token')).toBeNull();
    expect(teamSession.get().signedIn).toBe(false);
    expect(told).toBe(1);
    stop();
  });
});
