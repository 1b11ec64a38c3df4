import { describe, expect, it } from 'vitest';
import { checkDomainChip, checkPath } from '../../src/server/path_rule';
import { toServerError } from '../../src/server/cloud_errors';
import { plainHttpAllowed } from '../../src/server/file_server';
import { socketUrl } from '../../src/server/realtime_socket';
import { ServerHttpError } from '../../src/session/team_server';

describe('paths of chip requests', () => {
  it.each([
    ['/v1/demo/items?x=1', true],
    ['/v1/demo/a/../../admin', false],
    ['/v1/demo/%2E%2e/admin', false],
    ['/v1/demo/./x', false],
    ['/v1/demo\\x', false],
    ['/v1/demo/a b', false],
    ['/v1/demo/a\u007f', false],
    ['/v1/other/x', false],
    ['/v1/demo/x#..', true],
  ])('%s allowed: %s', (path, ok) => {
    if (ok) expect(checkPath(path, '/v1/demo/', 'caps.domain')).toBe(path);
    else expect(() => checkPath(path, '/v1/demo/', 'caps.domain')).toThrow('caps.domain: path must start with /v1/demo/');
  });

  it.each(['admin', 'notifications', 'Demo', '9lives', 'x_y', ''])('chip id %j is refused', (id) => {
    expect(() => checkDomainChip(id)).toThrow('caps.domain: invalid plugin id');
  });
});

describe('cloud failures as team-server errors', () => {
  it.each([
    ['pg:42501: permission denied', 403, 'pg:42501'.slice(3)],
    ['pg:P0002: not_found', 404, 'not_found'],
    ['pg:XX000: it broke', 500, 'XX000'], ['pg:XX000: boom', 500, 'boom'],
    ['cloud:over_request_rate_limit: slow', 429, 'over_request_rate_limit'],
    ['cloud:mfa_challenge_expired: again', 400, 'mfa_invalid_code'],
    ['pg:42501: forbidden_by_rule r7: no', 403, 'forbidden_by_rule'],
  ])('%s -> %i %s', (text, status, code) => {
    const e = toServerError(new Error(text)) as ServerHttpError;
    expect(e).toBeInstanceOf(ServerHttpError);
    expect(e.status).toBe(status);
    expect((e.body as { code: string }).code).toBe(code);
  });

  it('passes sign-in and network failures unchanged', () => {
    const e = new Error('cloud:not_signed_in: no Novra Cloud company is active');
    expect(toServerError(e)).toBe(e);
  });
});

describe('where a session token may travel in the clear', () => {
  it.each([
    ['https://files.example.com', true],
    ['http://127.0.0.1:8080', true],
    ['http://localhost:9', true],
    ['http://[::1]:9', true],
    ['http://10.8.0.4', true],
    ['http://192.168.1.20', true],
    ['http://172.20.0.1', true],
    ['http://files.example.com', false],
    ['http://8.8.8.8', false],
    ['ftp://127.0.0.1', false],
  ])('%s: %s', (url, ok) => {
    expect(plainHttpAllowed(url)).toBe(ok);
  });

  it('builds the realtime socket address from the server address', () => {
    expect(socketUrl('Https://team.example', 'a b')).toBe('wss://team.example/v1/realtime/ws?token=a%20b');
    expect(socketUrl('http://127.0.0.1:9', null)).toBe('ws://127.0.0.1:9/v1/realtime/ws');
  });
});
