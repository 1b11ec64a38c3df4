import { describe, expect, it } from 'vitest';
import { classifyAnswer, classifyFailure, retryDelay, withRetry, waitingCalls, type RetryClock } from '../../src/cloud/retry';
import { isIdempotent } from '../../src/cloud/idempotency';
import { buildEnvelope } from '../../src/cloud/envelope';

describe('classifying cloud outcomes', () => {
  it.each([
    ['pg:http_429: slow down', 'refused', null],
    ['cloud:over_email_send_rate_limit: wait', 'refused', null],
    ['cloud:busy: retry after 12 s', 'refused', 12],
    ['storage:503: Retry After 1000s', 'refused', 300],
    ['pg:57014: canceling statement due to statement timeout', 'maybe', null],
    ['cloud:network: Failed to fetch', 'maybe', null],
    ['something ECONNRESET here', 'maybe', null],
    ['pg:23505: duplicate key', 'fatal', null],
    ['cloud:invalid_code: wrong', 'fatal', null],
  ])('%s is %s', (text, kind, after) => {
    const o = classifyFailure(new Error(text));
    expect(o.kind).toBe(kind);
    if (o.kind === 'refused' || o.kind === 'maybe') expect(o.retryAfterS).toBe(after);
  });

  it('reads envelope refusals and their retry-after from the body or its error fields', () => {
    expect(classifyAnswer({ status: 429, body: { retryAfter: 3 } })).toEqual({ kind: 'refused', retryAfterS: 3 });
    expect(classifyAnswer({ status: 503, body: { error: { fields: { retryAfter: '7' } } } })).toEqual({ kind: 'refused', retryAfterS: 7 });
    expect(classifyAnswer({ status: 503, body: { retryAfter: -1 } })).toEqual({ kind: 'refused', retryAfterS: null });
    expect(classifyAnswer({ status: 500, body: null }).kind).toBe('ok');
    expect(classifyAnswer({ status: 429 }).kind).toBe('ok');
  });

  it('waits below the capped exponential bound, or the retry-after plus at most a second', () => {
    expect(retryDelay(0, null, () => 0.999)).toBe(499);
    expect(retryDelay(10, null, () => 0.999)).toBe(29_970);
    expect(retryDelay(0, 2, () => 0.999)).toBe(2499);
    expect(retryDelay(5, 2, () => 0.999)).toBe(2999);
  });
});

function fakeClock(): RetryClock & { slept: number[] } {
  let t = 0;
  const slept: number[] = [];
  return { slept, now: () => t, random: () => 0.5, sleep: async (ms) => { slept.push(ms); t += ms; } };
}

describe('the retry procedure', () => {
  const failing = (texts: string[], then: unknown = 'done') => {
    let n = 0;
    const run = async () => {
      const t = texts[n++];
      if (t !== undefined) throw new Error(t);
      return then;
    };
    return { run, calls: () => n };
  };

  it.each([
    { name: 'a refusal of a write is retried', texts: ['cloud:busy: x'], idempotent: false, calls: 2, ok: true },
    { name: 'a doubtful failure of a write is raised at once', texts: ['cloud:network: x'], idempotent: false, calls: 1, ok: false },
    { name: 'a doubtful failure of a read is retried', texts: ['cloud:timeout: x', 'cloud:timeout: x'], idempotent: true, calls: 3, ok: true },
    { name: 'a statement timeout gets two attempts at most', texts: ['pg:57014: x', 'pg:57014: x'], idempotent: true, calls: 2, ok: false },
    { name: 'six attempts at most', texts: Array(9).fill('cloud:busy: x'), idempotent: true, calls: 6, ok: false },
    { name: 'a fatal failure is raised at once', texts: ['pg:23505: dup'], idempotent: true, calls: 1, ok: false },
  ])('$name', async (c) => {
    const f = failing(c.texts);
    const clock = fakeClock();
    const p = withRetry(f.run, c.idempotent, clock);
    if (c.ok) await expect(p).resolves.toBe('done');
    else await expect(p).rejects.toThrow();
    expect(f.calls()).toBe(c.calls);
    expect(waitingCalls.get()).toBe(0);
  });

  it('stops when the next wait would pass the 90 s budget', async () => {
    const f = failing(Array(6).fill('cloud:busy: retry after 50 s'));
    const clock = fakeClock();
    await expect(withRetry(f.run, true, clock)).rejects.toThrow();
    expect(f.calls()).toBe(2);
    expect(clock.slept).toEqual([50_000 + 250]);
  });
});

describe('calls that may be repeated', () => {
  it.each([
    ['download:flow-files', {}, true],
    ['flow_http', { p_method: 'GET', p_path: '/tasks' }, true],
    ['flow_http', { p_method: 'POST', p_path: '/tasks/query' }, true],
    ['flow_http', { p_method: 'POST', p_path: '/tasks' }, false],
    ['flow_http', { p_method: 'POST', p_path: '/cards/abc/data?x=1' }, true],
    ['bk_http', { p_method: 'POST', p_path: '/v1/bookkeeping/sales/inv/7/pdf' }, true],
    ['bk_http', { p_method: 'POST', p_path: '/x', p_body: { idempotencyKey: 'k' } }, true],
    ['create_team', {}, false],
    ['notif_list', {}, true],
  ])('%s %j -> %s', (name, args, want) => {
    expect(isIdempotent(name, args)).toBe(want);
  });
});

describe('the REST-over-RPC envelope', () => {
  it('takes the path after the prefix, repeated query keys as lists, If-Match in any case', () => {
    expect(buildEnvelope('post', '/v1/flow/tasks?a=1&a=2&b=x', undefined, { 'IF-MATCH': '"r3"' }, '/v1/flow')).toEqual({
      p_method: 'POST', p_path: '/tasks', p_query: { a: ['1', '2'], b: 'x' }, p_body: null, p_if_match: '"r3"',
    });
    expect(buildEnvelope('GET', '/v1/flow', null, {}, '/v1/flow').p_path).toBe('/');
    expect(buildEnvelope('GET', '/v1/flowers', null, { 'if-match': 3 }, '/v1/flow')).toMatchObject({ p_path: '/v1/flowers', p_if_match: null });
  });
});
