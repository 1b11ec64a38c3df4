import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bkHttp, cloudDomainCall, EDGE_WAITS_MS, type DomainDeps } from '../../src/server/cloud_domain';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { ServerHttpError } from '../../src/session/team_server';

beforeEach(() => cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: 'org-1' }));
afterEach(() => cloudSession.state.set({ ...SIGNED_OUT }));

function deps(reply: unknown = { status: 200, body: { ok: true } }) {
  const calls: [string, Record<string, unknown>][] = [];
  const d: DomainDeps = {
    rpc: async (name, args) => { calls.push([name, args]); return reply; },
    companyCall: async (name, args) => { calls.push([name, args]); return { from: name }; },
    sleep: async () => {},
    team: async () => { calls.push(['team', {}]); return 'team'; },
  };
  return { d, calls };
}

describe('chips\u2019 requests in cloud mode', () => {
  it.each([
    ['hr', 'GET', '/v1/hr/people?former=1', 'employee_list', { p_include_former: true }],
    ['hr', 'PUT', '/v1/hr/people/ana%20b/photo', 'hr_set_photo', { p_handle: 'ana b', p_path: null }],
    ['hr', 'POST', '/v1/hr/pay-changes/7/decide', 'pay_change_decide', { p_id: '7', p_approve: false, p_note: null }],
    ['bookkeeping', 'GET', '/v1/bookkeeping/benefit-costs?month=2026-12', 'benefit_costs', { p_month: '2026-12' }],
    ['hr', 'GET', '/v1/hr/payroll/me/payslips', 'bk_http', null],
    ['bookkeeping', 'GET', '/v1/bookkeeping/ledger', 'bk_http', null],
    ['papers', 'GET', '/v1/papers/docs', 'papers_http', null],
    ['stock', 'POST', '/v1/stock/items', 'inv_http', null],
    ['demo', 'GET', '/v1/demo/x', 'team', null],
  ])('%s %s %s goes to %s', async (chip, method, path, fn, args) => {
    const { d, calls } = deps();
    await cloudDomainCall(d, chip, method, path, { note: 3 });
    expect(calls[0]![0]).toBe(fn);
    if (args) expect(calls[0]![1]).toEqual(args);
    if (fn.endsWith('_http')) expect(calls[0]![1]).toMatchObject({ p_method: method, p_org: 'org-1' });
  });

  it('answers an unknown people route with a 404 and converts envelope failures', async () => {
    await expect(cloudDomainCall(deps().d, 'hr', 'PATCH', '/v1/hr/people/ana', {})).rejects.toMatchObject({
      status: 404, message: 'no such route: PATCH /v1/hr/people/ana',
    });
    const failed = cloudDomainCall(deps({ status: 409, body: { error: { code: 'stale' } } }).d, 'papers', 'GET', '/v1/papers/x');
    await expect(failed).rejects.toMatchObject({ status: 409, message: 'stale' });
    await expect(cloudDomainCall(deps('garbage').d, 'papers', 'GET', '/v1/papers/x')).rejects.toBeInstanceOf(ServerHttpError);
  });
});

describe('bookkeeping jobs that run elsewhere', () => {
  it('waits for a 202 job and asks for it until it is done', async () => {
    const replies = [{ status: 202, body: { edgeJob: { id: 'j/1' } } }, { status: 202, body: { edgeJob: { id: 'j/1' } } }, { status: 200, body: 'done' }];
    const asked: string[] = [];
    const waits: number[] = [];
    const got = await bkHttp(async (_n, a) => { asked.push(String(a.p_path)); return replies.shift(); }, async (ms) => { waits.push(ms); }, 'org', 'POST', '/v1/bookkeeping/run');
    expect(got).toEqual({ status: 200, body: 'done' });
    expect(waits).toEqual([300, 500]);
    expect(asked).toEqual(['/v1/bookkeeping/run', '/v1/bookkeeping/_edge/jobs/j%2F1', '/v1/bookkeeping/_edge/jobs/j%2F1']);
  });

  it('asks a last time with final=1 after 48.3 s of waiting, and passes a 202 without a job', async () => {
    const waits: number[] = [];
    const queries: string[] = [];
    await bkHttp(async (_n, a) => { queries.push(JSON.stringify(a.p_query)); return { status: 202, body: { edgeJob: { id: 'j' } } }; },
      async (ms) => { waits.push(ms); }, 'org', 'GET', '/v1/bookkeeping/x');
    expect(waits.reduce((a, b) => a + b, 0)).toBe(48_300);
    expect(waits).toEqual(EDGE_WAITS_MS);
    expect(queries.at(-1)).toBe('{"final":"1"}');
    const plain = await bkHttp(async () => ({ status: 202, body: {} }), async () => { throw new Error('no wait'); }, 'org', 'GET', '/v1/bookkeeping/x');
    expect(plain).toEqual({ status: 202, body: {} });
  });
});

describe('the flow API in cloud mode', () => {
  it('travels in its envelope without the prefix, as a company call', async () => {
    const { server } = await import('../../src/server/team_client');
    const { FakeBridge } = await import('../fake_bridge');
    const bridge = new FakeBridge();
    Object.defineProperty(window, '__NOVRA_IPC__', { value: bridge, configurable: true, writable: true });
    bridge.on('cloud_rpc', () => ({ status: 200, body: { tasks: [] } }));
    expect(await server.flow.call('post', '/v1/flow/tasks/query?x=1', { q: 1 })).toEqual({ tasks: [] });
    expect(bridge.callsOf('cloud_rpc')[0]!.args).toEqual({
      name: 'flow_http',
      args: { p_method: 'POST', p_path: '/tasks/query', p_query: { x: '1' }, p_body: { q: 1 }, p_if_match: null, p_org: 'org-1' },
    });
    bridge.on('cloud_rpc', () => ({ status: 403, body: { error: 'not yours' } }));
    await expect(server.flow.call('GET', '/v1/flow/tasks')).rejects.toMatchObject({ status: 403, message: 'not yours' });
    await expect(server.flow.call('GET', '/v1/flow/../admin')).rejects.toThrow('caps.flow: path must start with /v1/flow/');
    Object.defineProperty(window, '__NOVRA_IPC__', { value: undefined, configurable: true, writable: true });
  });
});
