import { describe, expect, it, vi } from 'vitest';
import { approvedDomainOf, domainRefusal, readServerSetup } from '../../src/session/server_setup';

describe('the approved domain', () => {
  it.each([
    { setting: 'acme.test', want: 'acme.test' },
    { setting: '@Acme.Test', want: 'acme.test' },
    { setting: '  @@acme.test ', want: 'acme.test' },
    { setting: '', want: null },
    { setting: '   ', want: null },
    { setting: null, want: null },
    { setting: 42, want: null },
  ])('setting $setting', ({ setting, want }) => {
    expect(approvedDomainOf(setting)).toBe(want);
  });

  it.each([
    { email: 'ana@acme.test', domain: 'acme.test', ok: true },
    { email: ' ANA@ACME.TEST ', domain: 'acme.test', ok: true },
    { email: 'ana@sub.acme.test', domain: 'acme.test', ok: false },
    { email: 'ana@evilacme.test', domain: 'acme.test', ok: false },
    { email: 'acme.test', domain: 'acme.test', ok: false },
    { email: 'ana@other.test', domain: 'acme.test', ok: false },
    { email: 'anyone@anywhere', domain: null, ok: true },
  ])('$email against $domain', ({ email, domain, ok }) => {
    expect(domainRefusal(email, domain)).toBe(ok ? null : `Only @${domain} accounts are approved.`);
  });
});

describe('reading what a server says about itself', () => {
  const answering = (health: unknown, settings: unknown) => vi.fn(async (url: string) => {
    const body = url.endsWith('/v1/health') ? health : settings;
    if (body instanceof Error) throw body;
    return body === null ? new Response('nope', { status: 500 }) : new Response(JSON.stringify(body));
  });

  it.each([
    { name: 'a fresh restricted server', health: { status: 'ok', needsSetup: true }, settings: { approvedEmailDomain: 'acme.test' },
      want: { firstRun: true, approvedDomain: 'acme.test' } },
    { name: 'a server with accounts', health: { status: 'ok' }, settings: { approvedEmailDomain: '' },
      want: { firstRun: false, approvedDomain: null } },
    { name: 'needsSetup that is not exactly true', health: { needsSetup: 'yes' }, settings: {}, want: { firstRun: false, approvedDomain: null } },
    { name: 'failing answers', health: null, settings: null, want: { firstRun: false, approvedDomain: null } },
    { name: 'an unreachable server', health: new TypeError('offline'), settings: new TypeError('offline'),
      want: { firstRun: false, approvedDomain: null } },
  ])('$name', async (c) => {
    const fetch = answering(c.health, c.settings);
    expect(await readServerSetup('https://team.test/ ', fetch as unknown as typeof globalThis.fetch)).toEqual(c.want);
    expect(fetch.mock.calls.map(([u]) => u).sort()).toEqual(['https://team.test/v1/health', 'https://team.test/v1/settings/public']);
  });

  it('asks nothing of an address that is not one', async () => {
    const fetch = vi.fn();
    expect(await readServerSetup('team.test', fetch as unknown as typeof globalThis.fetch)).toEqual({ firstRun: false, approvedDomain: null });
    expect(fetch).not.toHaveBeenCalled();
  });
});
