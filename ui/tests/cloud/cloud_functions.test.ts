// The cloud's database functions that no team-server operation stands for
// (government forms, assistants' access, the moves on a support ticket),
// through the page's real client code against the fake cloud's company.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { agentAccess } from '../../src/cloud/cloud_functions_agents';
import { govForms } from '../../src/cloud/cloud_functions_hr';
import { cloudClient } from '../../src/cloud/cloud_client';
import { supportClient } from '../../src/cloud/support_service';
import { ORG, fakeCloudAvailable, inFakeCompany, type FakeCompanyContext } from './fake_cloud_link';

const available = fakeCloudAvailable();
const company = inFakeCompany(available);
let c: FakeCompanyContext;
beforeEach(() => { c = company.get(); });

const message = (run: () => Promise<unknown>) => run().then(() => 'resolved', (e: unknown) => (e as Error).message);
const last = async (name: string) => (await c.link.rpcBodies(name)).at(-1) as Record<string, unknown>;

describe.skipIf(!available)('government forms', () => {
  it('lists the forms in force without naming the company, and keeps the company facts by version', async () => {
    expect(await govForms.current()).toEqual([{ id: 'td4', name: 'TD4 employee declaration' }, { id: 'nis1', name: 'NIS registration' }]);
    expect(await last('gov_forms_current')).toEqual({});
    expect(await govForms.companyFacts()).toEqual({ version: 1, facts: {} });
    expect(await govForms.saveCompanyFacts({ bir: '123' }, 1)).toEqual({ version: 2, facts: { bir: '123' } });
    expect(await last('gov_form_save_company_facts')).toEqual({ p_patch: { bir: '123' }, p_version: 1, p_org: ORG });
    expect(await message(() => govForms.saveCompanyFacts({ bir: '456' }, 1))).toBe('pg:CL409: the company facts changed meanwhile');
  });

  it('keeps a person\u2019s own answers and an administrator\u2019s overrides apart', async () => {
    expect(await message(() => govForms.savePerson('ben', { tin: '9' }))).toBe('pg:42501: people fill in their own forms');
    c.as('ben');
    await govForms.savePerson('ben', { tin: '9', parish: 'St George' });
    expect(await last('gov_form_save_person')).toEqual({ p_handle: 'ben', p_patch: { tin: '9', parish: 'St George' }, p_org: ORG });
    expect(await message(() => govForms.saveOverrides('ben', 'td4', { tin: '10' }))).toMatch(/^pg:42501: /);
    c.as('ana');
    await govForms.saveOverrides('ben', 'td4', { tin: '10' });
    expect(await last('gov_form_save_overrides')).toEqual({ p_handle: 'ben', p_form: 'td4', p_patch: { tin: '10' }, p_org: ORG });
    expect(await govForms.person('ben', 'td4')).toMatchObject({ fields: { tin: '10', parish: 'St George' } });
    expect(await message(() => govForms.person('ben', 'w2'))).toBe('pg:22023: p_form must be one of the forms in force');
  });
});

describe.skipIf(!available)('assistants\u2019 access', () => {
  it.each([
    ['writes without assistants', () => agentAccess.setSettings(false, true), 'pg:P0001: writes need assistants switched on'],
    ['an audit of no lines', () => agentAccess.audit(0), 'pg:22023: p_limit must be a whole number from 1 to 500'],
    ['revoking what is not connected', () => agentAccess.revokeConnection('ben', 'other'), 'pg:P0002: no such connection'],
  ])('refuses %s', async (_name, run, text) => {
    expect(await message(run)).toBe(text);
  });

  it('switches assistants on, lists and revokes connections, and reads the record of it', async () => {
    expect(await agentAccess.setSettings(true, true)).toEqual({ enabled: true, writesEnabled: true });
    expect(await last('agent_settings_set')).toEqual({ p_enabled: true, p_writes_enabled: true, p_org: ORG });
    expect(await agentAccess.connections()).toContainEqual({ user: 'ben', client: 'desk-agent', scopes: ['read'] });
    await agentAccess.revokeConnection('ben', 'desk-agent');
    expect(await last('agent_connection_revoke')).toEqual({ p_user: 'ben', p_client: 'desk-agent', p_org: ORG });
    expect(await agentAccess.audit()).toEqual([
      { at: 2, user: 'ana', action: 'revoke', client: 'desk-agent' }, { at: 1, user: 'ana', action: 'settings' },
    ]);
    expect(await last('agent_audit_list')).toEqual({ p_limit: 100, p_org: ORG });
    c.as('ben');
    expect(await message(() => agentAccess.setSettings(false, false))).toMatch(/^pg:42501: /);
  });
});

describe.skipIf(!available)('a support ticket\u2019s moves', () => {
  let ticket = '';
  beforeAll(async () => {
    if (!available) return;
    company.get().as('ana');
    ticket = String((await supportClient.createTicket({
      subject: 'Export fails', body: 'It stops at 90 %', contact: { method: 'whatsapp', whatsapp: ' +1 868 555 0101 ' },
    }, false) as { id: string }).id);
  });

  it('refuses a file of another type before sending it, as the desk itself does', async () => {
    const before = (await c.link.rpcBodies('support_attach')).length;
    const exe = { name: 'tool.exe', type: 'application/x-msdownload', bytes: new Uint8Array([77, 90]) };
    expect(await message(() => supportClient.attach(ticket, exe))).toBe('22023: attach an image, PDF, text or zip file');
    expect((await c.link.rpcBodies('support_attach')).length).toBe(before);
    const direct = cloudClient.rpc('support_attach', { p_id: ticket, p_name: 'tool.exe', p_mime: 'application/x-msdownload', p_data: 'TVo=' });
    expect(await message(() => direct)).toBe('pg:22023: attach an image, PDF, text or zip file');
  });

  it('attaches a picture and reads it back', async () => {
    const png = { name: 'shot.png', type: 'image/png', bytes: new Uint8Array([137, 80, 78, 71]) };
    const { id } = await supportClient.attach(ticket, png) as { id: string };
    expect(await supportClient.attachment(id)).toEqual({ id, name: 'shot.png', mime: 'image/png', data: 'iVBORw==' });
    expect(await last('support_attachment')).toEqual({ p_id: id });
  });

  it.each([
    ['reopening an open ticket', () => supportClient.setStatus(ticket, 'reopen'), 'pg:P0001: only a closed ticket can be reopened'],
    ['rating an open ticket', () => supportClient.rate(ticket, 5), 'pg:P0001: rate a ticket once it is closed'],
    ['an unknown move', () => supportClient.setStatus(ticket, 'escalate'), 'pg:22023: p_action must be close or reopen'],
    ['a ticket that is not there', () => supportClient.setStatus('ticket-99', 'close'), 'pg:P0002: no such ticket'],
  ])('refuses %s', async (_name, run, text) => {
    expect(await message(run)).toBe(text);
  });

  it('closes, rates and agrees to WhatsApp contact; another person may not', async () => {
    expect(await supportClient.setStatus(ticket, 'close')).toEqual({ id: ticket, status: 'closed' });
    expect(await last('support_set_status')).toEqual({ p_id: ticket, p_action: 'close' });
    expect(await message(() => supportClient.rate(ticket, 9))).toBe('pg:22023: p_csat must be a whole number from 1 to 5');
    expect(await supportClient.rate(ticket, 5, '  Quick, thanks  ')).toEqual({ id: ticket, csat: 5, comment: 'Quick, thanks' });
    expect(await last('support_rate')).toEqual({ p_id: ticket, p_csat: 5, p_comment: 'Quick, thanks' });
    expect(await supportClient.whatsappConsent(ticket, true)).toEqual({ id: ticket, whatsappConsent: true });
    expect(await last('support_whatsapp_consent')).toEqual({ p_id: ticket, p_consent: true });
    c.as('ben');
    expect(await message(() => supportClient.setStatus(ticket, 'reopen'))).toBe('pg:42501: not your ticket');
  });
});
