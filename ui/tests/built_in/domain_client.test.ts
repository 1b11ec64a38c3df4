import { afterEach, describe, expect, it, vi } from 'vitest';
import { CODE_TEXTS, domainClient, HR_TOO_OLD, InvApiError, toInvApiError, TOO_OLD } from '../../../chips/_shared/domain';
import { ServerHttpError } from '../../src/session/team_server';
import { RequestRuleError } from '../../src/server/path_rule';

type Host = { NovraSDK?: unknown };
const host = globalThis as Host;

function installDomainCall(call: (...args: unknown[]) => Promise<unknown>) {
  const fn = vi.fn(call);
  host.NovraSDK = { caps: { domain: { call: fn } } };
  return fn;
}

afterEach(() => {
  delete host.NovraSDK;
});

describe('the domain client', () => {
  it('sends the call under /v1/<domain> with the revision as If-Match', async () => {
    const call = installDomainCall(async () => ({ ok: true }));
    const inv = domainClient('assets');
    await expect(inv.put('/items/7', { name: 'Wacom' }, 12)).resolves.toEqual({ ok: true });
    await inv.get('/items?q=a');
    await inv.del('/items/7', 'r-3');
    expect(call.mock.calls).toEqual([
      ['assets', 'PUT', '/v1/assets/items/7', { name: 'Wacom' }, { 'If-Match': '12' }],
      ['assets', 'GET', '/v1/assets/items?q=a', undefined, undefined],
      ['assets', 'DELETE', '/v1/assets/items/7', undefined, { 'If-Match': 'r-3' }],
    ]);
  });

  it('says the app is too old when the host has no domain call', async () => {
    host.NovraSDK = { caps: {} };
    const cases: [ReturnType<typeof domainClient>, string][] = [
      [domainClient('stock'), TOO_OLD],
      [domainClient('hr', { tooOld: HR_TOO_OLD }), HR_TOO_OLD],
    ];
    for (const [client, message] of cases) {
      const e = await client.get('/people').catch((x: unknown) => x);
      expect(e).toBeInstanceOf(InvApiError);
      expect(e).toMatchObject({ status: 0, code: 'unsupported', message });
    }
  });

  it('keeps the server\u2019s current record and field messages with a conflict', async () => {
    const current = { id: 'inv-1', total: 90, revision: 5 };
    installDomainCall(async () => {
      throw new ServerHttpError(412, 'precondition failed', {
        error: { code: 'conflict', fields: { total: 'changed', bad: 3 } }, current,
      });
    });
    const e = await domainClient('bookkeeping').put('/invoices/inv-1', { total: 100 }, 4).catch((x: unknown) => x);
    expect(e).toMatchObject({ status: 412, code: 'conflict', message: CODE_TEXTS.conflict, fields: { total: 'changed' }, current });
  });
});

describe('a failed domain call', () => {
  const cases: { name: string; failure: unknown; status: number; code: string; message: string }[] = [
    { name: '412', failure: new ServerHttpError(412, 'HTTP 412', undefined), status: 412, code: 'conflict', message: CODE_TEXTS.conflict! },
    { name: '409', failure: new ServerHttpError(409, 'HTTP 409', {}), status: 409, code: 'conflict', message: CODE_TEXTS.conflict! },
    { name: '423', failure: new ServerHttpError(423, 'HTTP 423', {}), status: 423, code: 'org_read_only', message: CODE_TEXTS.org_read_only! },
    { name: '401', failure: new ServerHttpError(401, 'HTTP 401', {}), status: 401, code: 'unauthorized', message: CODE_TEXTS.unauthorized! },
    { name: '403', failure: new ServerHttpError(403, 'HTTP 403', {}), status: 403, code: 'forbidden', message: CODE_TEXTS.forbidden! },
    { name: '404', failure: new ServerHttpError(404, 'HTTP 404', {}), status: 404, code: 'not_found', message: CODE_TEXTS.not_found! },
    { name: '429', failure: new ServerHttpError(429, 'HTTP 429', {}), status: 429, code: 'rate_limited', message: CODE_TEXTS.rate_limited! },
    { name: '500', failure: new ServerHttpError(500, 'HTTP 500', {}), status: 500, code: 'internal', message: CODE_TEXTS.internal! },
    { name: '502', failure: new ServerHttpError(502, 'HTTP 502', {}), status: 502, code: 'internal', message: CODE_TEXTS.internal! },
    {
      name: 'a 400 with only the server\u2019s text',
      failure: new ServerHttpError(400, 'name is required', { error: 'name is required' }),
      status: 400, code: 'validation', message: 'name is required',
    },
    {
      name: 'an unknown code falls back to the status',
      failure: new ServerHttpError(403, 'x', { error: { code: 'teapot' } }),
      status: 403, code: 'forbidden', message: CODE_TEXTS.forbidden!,
    },
    {
      name: 'a known code wins over the status',
      failure: new ServerHttpError(403, 'x', { error: { code: 'chip_access_denied' } }),
      status: 403, code: 'chip_access_denied', message: CODE_TEXTS.chip_access_denied!,
    },
    {
      name: 'a code without a text keeps the server\u2019s message',
      failure: new ServerHttpError(409, 'x', { error: { code: 'short', message: 'Only 2 left at Studio A' } }),
      status: 409, code: 'short', message: 'Only 2 left at Studio A',
    },
    {
      name: 'the server\u2019s message wins over the code text',
      failure: new ServerHttpError(404, 'x', { error: { code: 'not_found', message: 'No such licence' } }),
      status: 404, code: 'not_found', message: 'No such licence',
    },
    { name: 'a failed fetch', failure: new TypeError('Failed to fetch'), status: 0, code: 'network', message: CODE_TEXTS.network! },
    {
      name: 'a refused path',
      failure: new RequestRuleError('caps.domain: path must start with /v1/assets/'),
      status: 0, code: 'unsupported', message: 'caps.domain: path must start with /v1/assets/',
    },
    {
      name: 'a refused chip id',
      failure: new RequestRuleError('caps.domain: invalid plugin id'),
      status: 0, code: 'unsupported', message: 'caps.domain: invalid plugin id',
    },
    { name: 'a thrown text', failure: 'socket hang up', status: 0, code: 'network', message: CODE_TEXTS.network! },
  ];
  it.each(cases)('$name', ({ failure, status, code, message }) => {
    expect(toInvApiError(failure)).toMatchObject({ status, code, message });
  });

  it('an unknown status without a code text or message says something went wrong', () => {
    expect(toInvApiError({ status: 418 }).message).toBe(CODE_TEXTS.internal);
    expect(toInvApiError(new ServerHttpError(409, '', { error: { code: 'method_not_allowed' } })).message).toBe('Something went wrong.');
  });
});
