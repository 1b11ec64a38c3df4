// Where the vault's review, chip-document access lists and the company
// letterhead go in cloud mode: the review to the company file server when
// the vault keeps its data there (503 while that server is not connected),
// access lists to the cloud's chip data, the letterhead from the company's
// record; and the way to its settings.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { server, setCompanyStorage } from '../../src/server/team_client';
import { company } from '../../src/plugin/sdk/company';
import { provideCoreOpener } from '../../src/shell/open_core';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { type FakeBridge, installBridge, removeBridge } from '../fake_bridge';

let bridge: FakeBridge;
let seen: { method: string; url: string; auth: string | null }[];
beforeEach(() => {
  bridge = installBridge();
  seen = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    seen.push({ method: init.method ?? 'GET', url, auth: (init.headers as Record<string, string>).Authorization ?? null });
    return new Response('{"annotations":[],"comments":[]}', { status: 200 });
  });
  cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: 'org-1' });
});
afterEach(() => {
  vi.unstubAllGlobals();
  removeBridge();
  setCompanyStorage('vault', false);
  cloudSession.state.set({ ...SIGNED_OUT });
  localStorage.clear();
});

describe('vault review in cloud mode', () => {
  it('goes to the company file server when the vault keeps its data there', async () => {
    setCompanyStorage('vault', true);
    localStorage.setItem('novra.storage.session', JSON.stringify({ org: 'org-1', url: 'https://files.acme.test', token: 'ft', username: 'ana' }));
    await server.vault.review('a 1');
    await server.vault.resolve('a 1', 'n/2', true);
    expect(seen).toEqual([
      { method: 'GET', url: 'https://files.acme.test/v1/vault/assets/a%201/review', auth: 'Bearer ft' },
      { method: 'PUT', url: 'https://files.acme.test/v1/vault/assets/a%201/resolutions/n%2F2', auth: 'Bearer ft' },
    ]);
  });

  it('fails with 503 while that server is not connected, asking nobody', async () => {
    setCompanyStorage('vault', true);
    await expect(server.vault.assets()).rejects.toMatchObject({
      status: 503, message: 'The company file server is not connected', body: { code: 'storage_not_connected' },
    });
    expect(seen).toEqual([]);
  });
});

describe('chip-document access lists in cloud mode', () => {
  it('are set through the cloud\u2019s chip data, and its refusals read as the server\u2019s', async () => {
    bridge.on('cloud_rpc', () => ({ ok: true }));
    await server.pluginDataAdmin.setAcl('demo', 'notes', 'n1', { mode: 'private' });
    expect(bridge.callsOf('cloud_rpc')[0]!.args).toEqual({
      name: 'pd_set_acl', args: { p_plugin: 'demo', p_collection: 'notes', p_id: 'n1', p_acl: { mode: 'private' }, p_org: 'org-1' },
    });
    bridge.on('cloud_rpc', () => { throw new Error('pg:42501: not yours'); });
    await expect(server.pluginDataAdmin.setAcl('demo', 'notes', 'n1', { mode: 'team' })).rejects.toMatchObject({ status: 403, message: 'not yours' });
    expect(seen).toEqual([]);
  });
});

describe('the company letterhead', () => {
  it('is null outside cloud mode and for a company without one', async () => {
    bridge.on('cloud_rpc', () => null);
    expect(await company.letterhead()).toBeNull();
    cloudSession.state.set({ ...SIGNED_OUT });
    expect(await company.letterhead()).toBeNull();
  });

  it('is printed from the company\u2019s record', async () => {
    bridge.on('cloud_rpc', () => ({ name: 'Acme Studio', address: '1 Frederick St\nPort of Spain', phone: '+1 868 555 0100', email: ' ', headerPath: 'not-a-company-path' }));
    expect(await company.letterhead()).toEqual({
      name: 'Acme Studio', lines: ['1 Frederick St', 'Port of Spain', '+1 868 555 0100'], headerUrl: null, footerUrl: null, pageUrl: null,
    });
    expect(bridge.callsOf('cloud_rpc')[0]!.args).toEqual({ name: 'company_letterhead', args: { p_org: 'org-1' } });
  });

  it('opens its settings at the company\u2019s details, answering true at once', () => {
    const open = vi.fn();
    const stop = provideCoreOpener(open);
    expect(company.openLetterheadSettings()).toBe(true);
    expect(open).toHaveBeenCalledWith('companyAdmin', 'organisation/details');
    stop();
    expect(company.openLetterheadSettings()).toBe(true);
  });
});
