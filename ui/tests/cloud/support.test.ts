import { afterEach, describe, expect, it } from 'vitest';
import { ConsoleCapture, consoleLine, KEPT_LINES } from '../../src/cloud/console_capture';
import { attachmentRefusal, NOT_SIGNED_IN, SupportClient, ticketIdOf, ticketOf } from '../../src/cloud/support';
import { supportDiagnostics } from '../../src/cloud/support_diagnostics';
import { pageSecrets } from '../../src/cloud/support_service';
import type { ErrorRecord } from '../../src/cloud/client_reports';

afterEach(() => localStorage.clear());

describe('console lines', () => {
  const at = new Date('2026-12-27T10:00:00.000Z');
  it.each([
    { name: 'texts joined by spaces', level: 'warn' as const, args: ['a', 'b c'], want: '2026-12-27T10:00:00.000Z warn a b c' },
    { name: 'numbers and nothing', level: 'error' as const, args: [1, null, undefined], want: '2026-12-27T10:00:00.000Z error 1 null undefined' },
    { name: 'an error by name and message', level: 'error' as const, args: ['load failed', new TypeError('no')],
      want: '2026-12-27T10:00:00.000Z error load failed TypeError: no' },
    { name: 'an object as JSON', level: 'error' as const, args: [{ status: 401 }], want: '2026-12-27T10:00:00.000Z error {"status":401}' },
    { name: 'a long object cut to 200', level: 'warn' as const, args: [{ t: 'x'.repeat(300) }],
      want: `2026-12-27T10:00:00.000Z warn ${`{"t":"${'x'.repeat(300)}"}`.slice(0, 200)}` },
    { name: 'a long line cut to 300', level: 'warn' as const, args: ['y'.repeat(400)], want: `2026-12-27T10:00:00.000Z warn ${'y'.repeat(400)}`.slice(0, 300) },
  ])('$name', ({ level, args, want }) => {
    expect(consoleLine(level, args, at)).toBe(want);
  });

  it('an object that cannot be JSON still makes a line', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(consoleLine('error', ['x', loop], at)).toBe('2026-12-27T10:00:00.000Z error x [object Object]');
  });

  it('copies errors and warnings, passes them on, keeps the newest 200, and lets go', () => {
    const seen: unknown[][] = [];
    const target = { error: (...a: unknown[]) => seen.push(['error', ...a]), warn: (...a: unknown[]) => seen.push(['warn', ...a]),
      log: () => {} } as unknown as Console;
    const capture = new ConsoleCapture();
    const detach = capture.attach(target);
    target.error('boom', 1);
    target.warn('careful');
    target.log('not kept');
    expect(seen).toEqual([['error', 'boom', 1], ['warn', 'careful']]);
    expect(capture.last(5).map((l) => l.slice(25))).toEqual(['error boom 1', 'warn careful']);
    for (let i = 0; i < KEPT_LINES + 5; i++) target.warn(`n${i}`);
    expect(capture.last(1000)).toHaveLength(KEPT_LINES);
    expect(capture.last(1)[0]).toMatch(/ warn n204$/);
    detach();
    target.error('after');
    expect(capture.last(1)[0]).toMatch(/ warn n204$/);
  });
});

describe('support diagnostics', () => {
  const record: ErrorRecord = { stage: 'chip-load', message: 'GET ?token=team-token-0123456789 failed', stack: 'deep', chip_id: 'hr', chip_version: '1.0.0',
    route: '#x', request_id: 'r1', at: '2026-12-27T10:00:00.000Z' };
  const client = { os: 'linux', os_version: null, app_version: '0.9.0', chips: [{ id: 'hr', version: '1.0.0' }],
    storage: { connector: 'none' }, memory_mb: 12, uptime_secs: 30,
    extra: { engine_api: '1.4.0', webview: 'AppleWebKit/605.1.15', online: true } };

  it('carries the app, the connection, the errors without stacks, and the last 100 console lines redacted', () => {
    const lines = Array.from({ length: 120 }, (_, i) => `l${i}`);
    lines.push('2026-12-27T10:00:00.000Z error GET failed {"headers":{"Authorization":"Bearer eyJhbGciOi.abc"}}');
    lines.push('2026-12-27T10:00:00.000Z warn stream?token=team-token-0123456789 closed');
    lines.push('2026-12-27T10:00:00.000Z error {"password":"hunter22","user":"ana"}');
    const d = supportDiagnostics({ client, inShell: true, cloudUrl: 'http://127.0.0.1:4567/', cloudSignedIn: true, errors: [record],
      consoleLines: lines, secrets: ['team-token-0123456789'], route: '#support', note: null });
    expect(d.app).toEqual({ version: '0.9.0', os: 'linux', os_version: null, engine_api: '1.4.0', webview: 'AppleWebKit/605.1.15',
      mode: 'desktop', uptime_secs: 30, memory_mb: 12 });
    expect(d.connection).toEqual({ online: true, cloud_host: '127.0.0.1:4567', auth_ok: true });
    expect(d.errors).toEqual([{ stage: 'chip-load', chip_id: 'hr', message: 'GET ?token=[REDACTED] failed', at: '2026-12-27T10:00:00.000Z', request_id: 'r1' }]);
    const logs = d.logs as string[];
    expect(logs).toHaveLength(100);
    expect(logs[0]).toBe('l23');
    expect(logs.slice(-3)).toEqual([
      '2026-12-27T10:00:00.000Z error GET failed {"headers":{"Authorization":"Bearer [REDACTED]"}}',
      '2026-12-27T10:00:00.000Z warn stream?token=[REDACTED] closed',
      '2026-12-27T10:00:00.000Z error {"password":"[REDACTED]","user":"ana"}',
    ]);
    expect(d.chips).toEqual(client.chips);
    expect(d.route).toBe('#support');
  });

  it('outside the desktop program the mode is "web"', () => {
    const d = supportDiagnostics({ client, inShell: false, cloudUrl: '', cloudSignedIn: false, errors: [], consoleLines: [], secrets: [],
      route: '/', note: 'n' });
    expect((d.app as { mode: string }).mode).toBe('web');
    expect(d.connection).toEqual({ online: true, cloud_host: null, auth_ok: false });
    expect(d.note).toBe('n');
  });

  it('the page secrets are its team-server and file-server tokens', () => {
    expect(pageSecrets()).toEqual([]);
    localStorage.setItem('novra.server.token', 'team-token-0123456789');
    localStorage.setItem('novra.storage.session', JSON.stringify({ org: 'o', url: 'u', token: 'files-token-99', username: 'a' }));
    expect(pageSecrets()).toEqual(['team-token-0123456789', 'files-token-99']);
  });
});

describe('support requests', () => {
  const file = (name: string, size = 10, type = '') => ({ name, size, type });
  it.each([
    { name: 'pictures, text and archives', files: [file('a.PNG'), file('b.pdf'), file('c.log'), file('d.zip'), file('e.json')], want: null },
    { name: 'a known type without an extension', files: [file('shot', 10, 'image/png')], want: null },
    { name: 'an empty file', files: [file('a.png', 0)], want: 'a.png is empty.' },
    { name: 'a file over 4 MB', files: [file('big.zip', 4 * 1024 * 1024 + 1)], want: 'big.zip is over 4 MB.' },
    { name: 'exactly 4 MB', files: [file('ok.zip', 4 * 1024 * 1024)], want: null },
    { name: 'an unknown type', files: [file('tool.exe', 10, 'application/x-msdownload')], want: 'tool.exe: attach an image, PDF, text or zip file.' },
    { name: 'eleven files', files: Array.from({ length: 11 }, (_, i) => file(`${i}.txt`)), want: 'Up to 10 files.' },
  ])('attachments: $name', ({ files, want }) => {
    expect(attachmentRefusal(files)).toBe(want);
  });

  it.each([
    { name: 'the defaults', input: { subject: ' Crash ', body: ' It broke \n' },
      want: { subject: 'Crash', body: 'It broke', chip: null, priority: 'normal', kind: 'support', install_id: 'i-1', diagnostics: null } },
    { name: 'a WhatsApp contact', input: { subject: 's', body: 'b', chip: 'hr', priority: 'high', topic: 'billing',
      contact: { method: 'whatsapp', whatsapp: ' +1 555 ' } },
      want: { subject: 's', body: 'b', chip: 'hr', priority: 'high', kind: 'support', install_id: 'i-1', diagnostics: null,
        topic: 'billing', contact: { method: 'whatsapp', whatsapp: '+1 555' } } },
    { name: 'another contact keeps no number', input: { subject: 's', body: 'b', contact: { method: 'email', whatsapp: '+1' } },
      want: { subject: 's', body: 'b', chip: null, priority: 'normal', kind: 'support', install_id: 'i-1', diagnostics: null,
        contact: { method: 'email', whatsapp: null } } },
  ])('the ticket: $name', ({ input, want }) => {
    expect(ticketOf(input, 'i-1', null)).toEqual(want);
  });

  it('sends the ticket with diagnostics only when allowed, and needs a company', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    let org: string | null = 'org-1';
    const client = new SupportClient({
      rpc: async (name, args) => { calls.push([name, args]); return { id: 't1' }; },
      org: () => org, installId: () => 'i-1', diagnostics: () => ({ logs: ['x'] }),
    });
    await client.createTicket({ subject: 'a', body: 'b' }, true);
    await client.createTicket({ subject: 'a', body: 'b' }, false);
    await client.sendDiagnostics('t1');
    const sent = ([n, a]: [string, Record<string, unknown>]) =>
      [n, a.p_org, n === 'support_create_ticket' ? (a.p_ticket as { diagnostics: unknown }).diagnostics : a.p_payload];
    expect(calls.map(sent)).toEqual([
      ['support_create_ticket', 'org-1', { logs: ['x'] }],
      ['support_create_ticket', 'org-1', null],
      ['support_send_diagnostics', 'org-1', { logs: ['x'] }],
    ]);
    calls.length = 0;
    await client.attach('t1', { name: 'log.txt', type: '', bytes: new TextEncoder().encode('hello') });
    expect(calls).toEqual([['support_attach', { p_id: 't1', p_name: 'log.txt', p_mime: 'application/octet-stream', p_data: 'aGVsbG8=' }]]);
    org = null;
    expect(() => client.createTicket({ subject: 'a', body: 'b' }, true)).toThrow(NOT_SIGNED_IN);
    expect(() => client.attach('t1', { name: 'a.txt', type: 'text/plain', bytes: new Uint8Array(1) })).toThrow(NOT_SIGNED_IN);
  });

  it.each([
    { answer: 't-9', want: 't-9' },
    { answer: { id: 'abc' }, want: 'abc' },
    { answer: { id: 42 }, want: '42' },
    { answer: { id: '' }, want: null },
    { answer: null, want: null },
    { answer: { fn: 'support_create_ticket' }, want: null },
  ])('the ticket id of the answer $answer', ({ answer, want }) => {
    expect(ticketIdOf(answer)).toBe(want);
  });
});
