import { describe, expect, it } from 'vitest';
import {
  CompanySetupCalls, basicsProblem, domainProblem, invitesProblem, refusalText, resumeIndex, teamsProblem,
} from '../../src/cloud/company_setup';
import { portfolioAddress, tagRefusal } from '../../src/server/first_run_profile';

const basics = { name: 'Lumen Works', sector: 'film', sectorOther: '', size: '2-10', studioType: 'studio', logoPath: null };

describe('company setup checks', () => {
  it.each([
    [{ name: '  ' }, 'Give your company a name.'],
    [{ name: 'x'.repeat(81) }, 'The company name is at most 80 characters.'],
    [{ sector: 'mining' }, 'Choose a sector.'],
    [{ sector: 'other' }, 'Say which sector you work in.'],
    [{ size: '7' }, 'Choose the size of your company.'],
    [{}, null],
  ])('basics %o → %s', (patch, problem) => {
    expect(basicsProblem({ ...basics, ...patch })).toBe(problem);
  });

  it.each([
    ['', 'Type your company’s e-mail domain, such as studio.example.'],
    ['not a domain', '“not a domain” is not an e-mail domain.'],
    ['Gmail.com', 'gmail.com is a public mail service: anyone could join. Use your company’s own domain.'],
    ['@Lumen.Example.', null],
  ])('domain %s → %s', (domain, problem) => {
    expect(domainProblem(domain)).toBe(problem);
  });

  it('teams and invitations: repeats, bad addresses and blank rows', () => {
    expect(teamsProblem([{ name: 'Comp', description: '' }, { name: ' comp ', description: '' }])).toBe('“comp” is listed twice.');
    expect(teamsProblem([{ name: '', description: 'x' }, { name: 'Lighting', description: '' }])).toBeNull();
    expect(invitesProblem([{ email: 'ana@lumen.example', role: 'member' }, { email: 'ANA@lumen.example', role: 'admin' }]))
      .toBe('ana@lumen.example is listed twice.');
    expect(invitesProblem([{ email: 'ben@', role: 'guest' }])).toBe('“ben@” is not an e-mail address.');
    expect(invitesProblem([{ email: '', role: 'member' }])).toBeNull();
  });

  it('resumes after the last saved step, at a reopened one when asked, and at the welcome otherwise', () => {
    const ids = ['welcome', 'company', 'about', 'invite'];
    expect(resumeIndex(ids, { step: null, done: [], completed: false }, null)).toBe(0);
    expect(resumeIndex(ids, { step: 'company', done: [], completed: false }, null)).toBe(2);
    expect(resumeIndex(ids, { step: 'invite', done: [], completed: false }, null)).toBe(3);
    expect(resumeIndex(ids, { step: 'invite', done: [], completed: false }, 'about')).toBe(2);
  });
});

it.each([
  ['pg:23505: that domain belongs to another company', 'That domain belongs to another company.'],
  ['pg:40001: the company profile was changed meanwhile; reload it and try again', 'The company profile was changed meanwhile; reload it and try again.'],
  ['cloud:network: offline', 'cloud:network: offline'],
])('a refusal %s reads %s', (message, text) => {
  expect(refusalText(message)).toBe(text);
});

describe('company setup calls', () => {
  const recorded = () => {
    const calls: [string, Record<string, unknown>][] = [];
    const setup = new CompanySetupCalls('org-9', async (name, args) => {
      calls.push([name, args]);
      return name === 'save_company_profile' ? { version: 4 } : null;
    });
    return { calls, setup };
  };

  it('sends the argument shapes the cloud takes, trimmed, for the company being set up', async () => {
    const { calls, setup } = recorded();
    await setup.updateCompany({ ...basics, name: '  Lumen   Works ', sector: 'other', sectorOther: ' Puppetry ' });
    await setup.upsertTeams([{ name: ' Lighting ', description: '' }, { name: '', description: '' }]);
    await setup.setChips(['flow', 'hr', 'flow']);
    await setup.addDomain(' Lumen.Example ', 'request');
    expect(await setup.saveDetails({ legalName: 'Lumen Works GmbH', registrationNumber: '', vatNumber: 'DE123', address: '', country: 'de' },
      'limited', '', 3)).toBe(4);
    await setup.createInvites([{ email: ' Ben@Lumen.Example ', role: 'admin' }, { email: '', role: 'member' }]);
    await setup.setBackground('#AABBCC', '#112233');
    expect(calls).toEqual([
      ['update_company', { p_org: 'org-9', p_name: 'Lumen Works', p_logo_path: null, p_sector: 'other', p_sector_other: 'Puppetry', p_size: '2-10', p_studio_type: 'studio' }],
      ['upsert_teams', { p_org: 'org-9', p_teams: [{ name: 'Lighting', description: null }] }],
      ['set_org_chips', { p_org: 'org-9', p_chips: ['flow', 'hr'] }],
      ['add_domain', { p_org: 'org-9', p_domain: 'lumen.example', p_join_policy: 'request' }],
      ['set_company_legal_form', { p_org: 'org-9', p_legal_form: 'limited', p_legal_form_other: null }],
      ['save_company_profile', { p_org: 'org-9', p_profile: { legal_name: 'Lumen Works GmbH', registration_number: null, vat_number: 'DE123', address: null, country: 'DE' }, p_version: 3 }],
      ['create_invites', { p_org: 'org-9', p_rows: [{ email: 'ben@lumen.example', role: 'admin' }] }],
      ['admin_set_company_background', { p_org: 'org-9', p_mode: 'colour', p_light: '#aabbcc', p_dark: '#112233' }],
    ]);
  });

  it('refuses bad input without calling', async () => {
    const { calls, setup } = recorded();
    await expect(setup.updateCompany({ ...basics, name: '' })).rejects.toThrow('Give your company a name.');
    await expect(setup.addDomain('localhost', 'auto')).rejects.toThrow('is not an e-mail domain');
    await expect(setup.setBackground('red', '#000000')).rejects.toThrow('six hexadecimal digits');
    await expect(setup.uploadLogo('data:text/html;base64,PGI+')).rejects.toThrow('PNG, JPEG, WebP or SVG');
    await expect(setup.saveDetails({ legalName: '', registrationNumber: '', vatNumber: '', address: '', country: 'Germany' }, '', '', 0))
      .rejects.toThrow('two-letter code');
    expect(calls).toEqual([]);
  });
});

describe('first-run profile checks', () => {
  it.each([
    ['', { url: '' }],
    ['ana.example', { url: 'https://ana.example/' }],
    ['http://ana.example/work', { url: 'http://ana.example/work' }],
    ['javascript:alert(1)', { problem: 'Use an address that starts with https://.' }],
    ['https://localhost', { problem: 'That is not a web address.' }],
  ])('portfolio %s', (raw, expected) => {
    expect(portfolioAddress(raw)).toEqual(expected);
  });

  it('tags: empty, long, repeated', () => {
    expect(tagRefusal([], '  ')).toBe('Type something first.');
    expect(tagRefusal([], 'x'.repeat(41))).toBe('Keep each one to 40 characters.');
    expect(tagRefusal(['Houdini'], ' houdini ')).toBe('“houdini” is already there.');
    expect(tagRefusal(['Houdini'], 'Nuke')).toBeNull();
  });
});
