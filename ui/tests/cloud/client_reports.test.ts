import { afterEach, describe, expect, it, vi } from 'vitest';
import { ClientReports, errorRecord, installId, repeatKey } from '../../src/cloud/client_reports';
import { osOf } from '../../src/cloud/client_state';

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

function reports(rpc: (name: string, args: Record<string, unknown>) => Promise<unknown>) {
  return new ClientReports({ rpc, signedIn: () => true, org: () => 'org-1', state: () => ({ os: 'linux' }), random: () => 0.5 });
}

describe('client error records', () => {
  it('cuts and checks their fields, and treats repeats with other numbers as one', () => {
    const r = errorRecord({ stage: 'load', message: '', chipId: 'Bad Id', chipVersion: 'v'.repeat(50), route: '#/a?b=1' }, new Date(0));
    expect(r).toMatchObject({ message: '(no message)', chip_id: null, chip_version: 'v'.repeat(40), route: '#/a', at: '1970-01-01T00:00:00.000Z' });
    const a = errorRecord({ stage: 'load', message: 'failed after 120 ms\nstack', chipId: 'demo' });
    const b = errorRecord({ stage: 'load', message: 'failed after 95 ms', chipId: 'demo' });
    expect(repeatKey(a)).toBe(repeatKey(b));
    expect(repeatKey(a)).toBe('load|demo|failed after # ms');
  });

  it('keeps one install id, replacing a malformed one', () => {
    localStorage.setItem('novra.installId', 'nope');
    const id = installId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(installId()).toBe(id);
  });

  it('waits for a heartbeat, then sends errors at once; a repeat within a minute is dropped', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const r = reports(async (name, args) => { calls.push([name, args]); return name === 'report_client_state' ? { next_secs: 30 } : null; });
    expect(r.report(errorRecord({ stage: 's', message: 'one' }), 0)).toBe(true);
    expect(r.report(errorRecord({ stage: 's', message: 'one' }), 59_000)).toBe(false);
    expect(calls).toEqual([]);
    await r.heartbeat();
    expect(calls[0]![0]).toBe('report_client_state');
    expect((calls[0]![1].p_state as { errors: unknown[] }).errors).toHaveLength(1);
    expect(r.nextDelaySecs()).toBe(60);
    r.report(errorRecord({ stage: 's', message: 'two' }), 120_000);
    await Promise.resolve();
    expect(calls.map((c) => c[0])).toEqual(['report_client_state', 'report_client_error']);
  });

  it('repeats a heartbeat refused for the company without it, and keeps errors when it fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const orgs: unknown[] = [];
    const r = reports(async (_n, args) => {
      orgs.push(args.p_org);
      if (args.p_org) throw new Error('pg:42501: not a member');
      return null;
    });
    await r.heartbeat();
    expect(orgs).toEqual(['org-1', null]);
    expect(r.heartbeatSucceeded()).toBe(true);
    const failing = reports(async () => { throw new Error('cloud:network: down'); });
    failing.report(errorRecord({ stage: 's', message: 'kept' }));
    await failing.heartbeat();
    expect(failing.waitingCount()).toBe(1);
    expect(console.warn).toHaveBeenCalledWith('[client-state] heartbeat failed');
  });
});

describe('the operating system a heartbeat names', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true, { os: 'windows', os_version: 'NT 10.0' }],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2_1)', true, { os: 'macos', os_version: '14.2.1' }],
    ['Mozilla/5.0 (X11; Linux x86_64)', true, { os: 'linux', os_version: null }],
    ['Mozilla/5.0 (X11; Linux x86_64)', false, { os: 'web', os_version: null }],
  ])('%s in the shell: %s', (ua, shell, want) => {
    expect(osOf(ua, shell)).toEqual(want);
  });
});
