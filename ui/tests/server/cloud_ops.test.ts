// The team-server operations in cloud mode, through the page's real client
// code, against the fake cloud's company (novra-fake-backends): what each
// operation asks of the cloud, and how the answers and the backend's
// refusals reach the team-server callers.
import { beforeEach, describe, expect, it } from 'vitest';
import { cloudOps } from '../../src/server/cloud_ops';
import { server } from '../../src/server/team_client';
import { canMakeFlowOwner } from '../../src/server/cloud_chips';
import { companyImages } from '../../src/cloud/company_images';
import { ServerHttpError } from '../../src/session/team_server';
import { ORG, fakeCloudAvailable, inFakeCompany, userOf, type FakeCompanyContext } from '../cloud/fake_cloud_link';

const available = fakeCloudAvailable();
const company = inFakeCompany(available);
let c: FakeCompanyContext;
beforeEach(() => { c = company.get(); });

async function failure(run: () => Promise<unknown>) {
  const e = await run().then(() => null, (x: unknown) => x);
  expect(e).toBeInstanceOf(ServerHttpError);
  const s = e as ServerHttpError;
  return { status: s.status, message: s.message, code: (s.body as { code?: unknown } | undefined)?.code };
}

const last = async (name: string) => (await c.link.rpcBodies(name)).at(-1) as Record<string, unknown>;

describe.skipIf(!available)('people and teams in cloud mode', () => {
  it('answers the signed-in user and the profiles from the company', async () => {
    expect(await server.me()).toMatchObject({ id: 'ana', username: 'ana', role: 'admin' });
    expect(await last('get_me')).toEqual({ p_org: ORG });
    const profiles = await cloudOps.listProfiles() as { username: string }[];
    expect(profiles.map((p) => p.username)).toEqual(['ana', 'ben']);
  });

  it('changes the photo first, then the details, and the photo becomes an image address', async () => {
    const photo = `${ORG}/people/${userOf(c.tokens.ana)}/photo.png`;
    c.linked.bridge.on('cloud_upload_asset', (args) => {
      expect(args).toEqual({ orgId: ORG, kind: 'photo', dataUrl: 'data:image/png;base64,iVBORw0K' });
      return photo;
    });
    const answer = await cloudOps.updateMe({ displayName: 'Ana M', title: 'Lead', avatarRef: 'data:image/png;base64,iVBORw0K', role: 'x' });
    expect(await last('update_my_profile')).toEqual({ p_display_name: null, p_job_title: null, p_photo_path: photo, p_org: ORG });
    expect(await last('update_my_details')).toEqual({ p_patch: { displayName: 'Ana M', title: 'Lead' }, p_org: ORG });
    expect(answer).toMatchObject({ displayName: 'Ana M', photoPath: photo });
    const me = await cloudOps.me() as { avatarRef?: string };
    expect(me.avatarRef).toBe(await companyImages.urlFor(photo));
  });

  it.each([
    ['an empty name', () => cloudOps.updateMe({ displayName: '' }), 400, '22023', 'displayName must not be empty'],
    ['a person who is not there', () => cloudOps.adminDeleteUser('nobody'), 404, 'P0002', 'no person nobody'],
    ['removing oneself', () => cloudOps.adminDeleteUser('ana'), 500, 'P0001', 'you cannot remove yourself'],
    ['a team of a name taken', async () => { await cloudOps.teams.create('Dup'); return cloudOps.teams.create('Dup'); },
      409, '23505', 'a team named Dup exists'],
  ])('refuses %s as the team server would', async (_name, run, status, code, message) => {
    expect(await failure(run)).toEqual({ status, code, message });
  });

  it('leaves the storage allowance and the device out of an administrator\u2019s change', async () => {
    const answer = await cloudOps.adminUpdate('ben', { title: 'Artist', storageTb: 2, device: { os: 'linux' } });
    expect(await last('admin_update_person')).toEqual({ p_handle: 'ben', p_patch: { title: 'Artist' }, p_org: ORG });
    expect(answer).toMatchObject({ username: 'ben', title: 'Artist' });
  });

  it('refuses a member\u2019s administration with 403', async () => {
    c.as('ben');
    expect(await failure(() => cloudOps.adminUpdate('ana', { title: 'x' }))).toEqual({
      status: 403, code: '42501', message: "only the company's administrators can do this",
    });
  });

  it('creates, renames and removes a sub-team', async () => {
    const made = await cloudOps.teams.create('Props', 'small things') as { id: string };
    expect(await last('create_team')).toEqual({ p_name: 'Props', p_description: 'small things', p_sub: true, p_org: ORG });
    await cloudOps.teams.update(made.id, { name: 'Props & Set' });
    expect(await cloudOps.teams.setLead(made.id, 'ben')).toMatchObject({ lead: 'ben' });
    expect(await last('set_team_lead')).toEqual({ p_id: made.id, p_handle: 'ben', p_org: ORG });
    expect((await cloudOps.teams.list() as { name: string }[]).map((t) => t.name)).toContain('Props & Set');
    await cloudOps.teams.remove(made.id);
    expect(await failure(() => cloudOps.teams.remove(made.id))).toMatchObject({ status: 404, code: 'P0002' });
  });

  it.each([
    ['adminCreateUser', () => cloudOps.adminCreateUser(), 'Creating an account with a password'],
    ['resetPassword', () => cloudOps.resetPassword(), 'Resetting a password'],
    ['renameUser', () => cloudOps.renameUser(), 'Changing a sign-in email'],
    ['adminPutSettings', () => cloudOps.adminPutSettings(), 'Company server settings'],
    ['admin.roles.resetMfa', () => cloudOps.admin.roles.resetMfa(), 'Resetting two-step sign-in'],
    ['admin.security.controls.put', () => cloudOps.admin.security.controls.put(), 'The two-step sign-in policy'],
  ])('%s is refused as not available in the cloud', async (_name, run, what) => {
    expect(await failure(run)).toEqual({ status: 501, code: '0A000', message: `${what} isn't available in the cloud` });
  });
});

describe.skipIf(!available)('administration in cloud mode', () => {
  it('keeps teams and their sub-teams, with leads', async () => {
    const team = await cloudOps.admin.teams.create({ name: 'Environment' }) as { id: string };
    expect(await last('create_team')).toMatchObject({ p_name: 'Environment', p_sub: false });
    const sub = await cloudOps.teams.create('Foliage') as { id: string };
    expect(await cloudOps.admin.teams.attachSub(team.id, sub.id)).toMatchObject({ subTeams: [sub.id] });
    expect(await last('attach_sub_team')).toEqual({ p_team: team.id, p_sub: sub.id, p_org: ORG });
    await cloudOps.admin.roles.setTeamLead(sub.id, 'ben');
    expect(await last('set_team_lead')).toEqual({ p_id: sub.id, p_handle: 'ben', p_org: ORG });
    await cloudOps.admin.teams.detachSub(team.id, sub.id);
    expect(await failure(() => cloudOps.admin.teams.detachSub(team.id, sub.id))).toMatchObject({ status: 404 });
    expect(await failure(() => cloudOps.admin.roles.setTeamLead(sub.id, 'nobody'))).toMatchObject({ status: 404, message: 'no person nobody' });
  });

  it('sets functions and answers the empty migration report without asking', async () => {
    await cloudOps.admin.roles.setFunctions('ben', ['finance', 'it']);
    expect(await cloudOps.admin.roles.functions()).toContainEqual({ username: 'ben', functions: ['finance', 'it'] });
    expect(await failure(() => cloudOps.admin.roles.setFunctions('ben', ['boss']))).toMatchObject({ status: 400, code: '22023' });
    const before = (await c.link.rpcBodies('list_functions')).length;
    expect(await cloudOps.admin.roles.migrationReport()).toEqual({ ranAt: 0, version: 0, items: [], seniority: [] });
    expect((await c.link.rpcBodies('list_functions')).length).toBe(before);
  });

  it.each([
    ['a category', () => cloudOps.admin.categories.create({ name: 'Lighting', kind: 'discipline' }), 'create_category',
      { p_name: 'Lighting', p_kind: 'discipline', p_org: ORG }],
    ['a rank', () => cloudOps.admin.ranks.create({ name: 'Junior', color: '#112233' }), 'create_rank',
      { p_name: 'Junior', p_color: '#112233', p_org: ORG }],
    ['a skill category', () => cloudOps.admin.skillCategories.create({ label: 'Software', color: null }), 'create_skill_category',
      { p_label: 'Software', p_color: null, p_org: ORG }],
  ])('creates %s', async (_name, run, fn, args) => {
    expect(await run()).toMatchObject({ id: expect.any(String) });
    expect(await last(fn)).toEqual(args);
  });

  it.each([
    ['a category taken', () => cloudOps.admin.categories.create({ name: 'Concept' }), 409, '23505'],
    ['a colour that is not one', () => cloudOps.admin.ranks.create({ name: 'Senior', color: 'blue' }), 400, '22023'],
    ['an order that leaves ranks out', () => cloudOps.admin.ranks.reorder([]), 400, '22023'],
    ['a tag of a category that is not there', () => cloudOps.admin.tags.create({ label: 'Maya', category: 'nope' }), 409, '23503'],
    ['removing a category twice', async () => {
      const made = await cloudOps.admin.categories.create({ name: 'Gone' }) as { id: string };
      await cloudOps.admin.categories.remove(made.id);
      return cloudOps.admin.categories.remove(made.id);
    }, 404, 'P0002'],
  ])('refuses %s', async (_name, run, status, code) => {
    expect(await failure(run)).toMatchObject({ status, code });
  });

  it('renames, reorders and fills in defaults', async () => {
    const a = await cloudOps.admin.ranks.create({ name: 'Mid' }) as { id: string };
    const ranks = await cloudOps.admin.ranks.list() as { id: string }[];
    const order = [a.id, ...ranks.map((r) => r.id).filter((id) => id !== a.id)];
    expect((await cloudOps.admin.ranks.reorder(order) as { id: string }[]).map((r) => r.id)).toEqual(order);
    await cloudOps.admin.ranks.update(a.id, { name: 'Middle' });
    expect(await last('update_rank')).toEqual({ p_id: a.id, p_patch: { name: 'Middle' }, p_org: ORG });
    const cat = (await cloudOps.admin.categories.list() as { id: string; name: string }[]).find((x) => x.name === 'Lighting')!;
    await cloudOps.admin.categories.update(cat.id, { name: 'Light', kind: null });
    expect(await last('update_category')).toEqual({ p_id: cat.id, p_name: 'Light', p_kind: null, p_org: ORG });
    const names = (await cloudOps.admin.categories.defaults() as { name: string }[]).map((x) => x.name);
    expect(names).toEqual(expect.arrayContaining(['Concept', 'Modelling', 'Texturing', 'Animation', 'Light']));
  });

  it('gives people skills of known tags, with tiers, and lists one person\u2019s', async () => {
    const category = await cloudOps.admin.skillCategories.create({ label: 'DCC' }) as { id: string };
    const tag = await cloudOps.admin.tags.create({ label: 'Houdini', category: category.id }) as { id: string };
    await cloudOps.admin.skills.add('ben', tag.id);
    expect(await last('set_person_skill')).toEqual({ p_handle: 'ben', p_tag: tag.id, p_category: null, p_org: ORG });
    expect(await failure(() => cloudOps.admin.skills.setTier('ben', tag.id, 7))).toMatchObject({ status: 400, code: '22023' });
    await cloudOps.admin.skills.setTier('ben', tag.id, 3);
    expect(await cloudOps.admin.skills.list('ben')).toEqual([{ username: 'ben', tag: tag.id, category: category.id, tier: 3 }]);
    expect(await cloudOps.admin.skills.list('ana')).toEqual([]);
    expect(await failure(() => cloudOps.admin.skillCategories.remove(category.id))).toMatchObject({ status: 409, code: '23503' });
    await cloudOps.admin.skills.remove('ben', tag.id);
    expect(await failure(() => cloudOps.admin.skills.remove('ben', tag.id))).toMatchObject({ status: 404 });
  });

  it('reads a chip\u2019s access from its grants and writes it back in order', async () => {
    expect(await cloudOps.admin.plugins.access.get('hr')).toEqual({
      level: 'restricted', teamIds: [], subTeamIds: [], usernames: [], functionRoles: ['hr_manager'],
    });
    const team = await cloudOps.admin.teams.create({ name: 'Grants' }) as { id: string };
    const sub = await cloudOps.teams.create('Grants sub') as { id: string };
    const access = { level: 'restricted', teamIds: [team.id], subTeamIds: [sub.id], usernames: ['ben'], functionRoles: ['finance'] };
    await cloudOps.admin.plugins.access.put('flow', access);
    expect(await last('admin_set_chip')).toEqual({ p_chip: 'flow', p_patch: { accessLevel: 'restricted' }, p_org: ORG });
    expect((await last('admin_set_chip_grants')).p_grants).toEqual([
      { kind: 'team', ref: team.id }, { kind: 'subteam', ref: sub.id }, { kind: 'user', ref: 'ben' }, { kind: 'function', ref: 'finance' },
    ]);
    expect(await cloudOps.admin.plugins.access.get('flow')).toEqual(access);
    expect(await failure(() => cloudOps.admin.plugins.access.put('flow', { level: 'restricted', usernames: ['ghost'] })))
      .toMatchObject({ status: 409, code: '23503' });
    expect(await failure(() => cloudOps.admin.plugins.access.get('nochip'))).toMatchObject({ status: 404 });
  });

  it('reads a private record with its fixed parts, and keeps no ledger or policy', async () => {
    expect(await cloudOps.admin.vault.read('ben')).toEqual({
      emergencyContacts: ['+1 555 0100'], homeAddress: 'ben Street 1', username: 'ben',
    });
    expect(await cloudOps.admin.vault.ledger.list()).toEqual([]);
    expect(await cloudOps.admin.vault.ledger.append()).toBeUndefined();
    expect(await cloudOps.admin.security.controls.get()).toEqual({});
    expect(await cloudOps.adminGetSettings()).toEqual({ approvedEmailDomain: '', leaseDays: 30, storageCapacityTb: 0 });
    c.as('ben');
    expect(await failure(() => cloudOps.admin.vault.read('ana'))).toMatchObject({ status: 403 });
  });

  it('keeps contracts through the papers API, for administrators only', async () => {
    const bytes = new TextEncoder().encode('%PDF-1.4 offer');
    expect(await cloudOps.admin.contracts.upload('ben', 'offer.pdf', bytes)).toMatchObject({ filename: 'offer.pdf' });
    expect(await last('papers_http')).toMatchObject({
      p_method: 'POST', p_path: '/v1/papers/talent/ben/contracts', p_body: { filename: 'offer.pdf', contentBase64: 'JVBERi0xLjQgb2ZmZXI=' }, p_org: ORG,
    });
    const [listed] = await cloudOps.admin.contracts.list('ben') as { id: string }[];
    expect(await cloudOps.admin.contracts.download('ben', listed!.id)).toEqual(bytes);
    const file = await cloudOps.admin.contracts.downloadFile('ben', listed!.id);
    expect(file.type).toBe('application/pdf');
    expect(file.name).toBe('offer.pdf');
    expect(new Uint8Array(await file.arrayBuffer())).toEqual(bytes);
    expect(await failure(() => cloudOps.admin.contracts.upload('ben', '', bytes)))
      .toEqual({ status: 400, code: undefined, message: 'filename and contentBase64 are required' });
    c.as('ben');
    expect(await failure(() => cloudOps.admin.contracts.list('ben'))).toMatchObject({ status: 403, message: 'only administrators see contracts' });
  });
});

describe.skipIf(!available)('chips\u2019 settings, data and files in cloud mode', () => {
  it.each([
    ['nothing named', {}, {}],
    ['empty settings', { teamConfig: {}, notifyScopes: [], title: 'x' }, { teamConfig: null, notifyScopes: [] }],
    ['a file server', { teamConfig: { storage: { url: 'https://files.acme.test' } } }, { teamConfig: { storage: { url: 'https://files.acme.test' } } }],
  ])('an administrator\u2019s module change with %s sends only what it names', async (_name, patch, sent) => {
    await cloudOps.modules.adminUpdate('flow', patch);
    expect(await last('admin_set_chip')).toEqual({ p_chip: 'flow', p_patch: sent, p_org: ORG });
  });

  it('keeps a person\u2019s chip settings, null when none, and refuses an unknown chip', async () => {
    await cloudOps.modules.setConfig('flow', { view: 'board' });
    expect(await last('set_my_chip_config')).toEqual({ p_chip: 'flow', p_config: { view: 'board' }, p_org: ORG });
    expect(await cloudOps.modules.setConfig('hr')).toEqual({ chip: 'hr', config: null });
    expect(await failure(() => cloudOps.modules.setConfig('nochip', {}))).toMatchObject({ status: 404, code: 'P0002' });
  });

  it('shares a chip record, by its owner only', async () => {
    await server.pluginData.put('notes', 'n', '1', { t: 1 });
    expect(await cloudOps.pluginData.setAcl('notes', 'n', '1', { mode: 'team' })).toMatchObject({ acl: { mode: 'team' } });
    expect(await last('pd_set_acl')).toEqual({ p_plugin: 'notes', p_collection: 'n', p_id: '1', p_acl: { mode: 'team' }, p_org: ORG });
    expect(await failure(() => cloudOps.pluginData.setAcl('notes', 'n', '1', { mode: 'everyone' }))).toMatchObject({ status: 400 });
    expect(await failure(() => cloudOps.pluginData.setAcl('notes', 'n', 'none', { mode: 'team' }))).toMatchObject({ status: 404 });
    expect(await failure(() => server.pluginData.put('notes', 'n', '1', { t: 2 }, null, 7))).toMatchObject({ status: 412 });
    c.as('ben');
    expect(await failure(() => cloudOps.pluginData.setAcl('notes', 'n', '1', { mode: 'private' }))).toMatchObject({ status: 403 });
  });

  it('deletes a chip record into the trash, lets an administrator override its owner with a reason, and restores it', async () => {
    await server.pluginData.put('notes', 'n', 'gone', { t: 1 });
    await server.pluginData.delete('notes', 'n', 'gone');
    expect(await last('pd_delete')).toEqual({ p_plugin: 'notes', p_collection: 'n', p_id: 'gone', p_admin_override: false, p_org: ORG });
    expect(await cloudOps.chipTrash.list('notes')).toEqual([{ plugin: 'notes', what: 'record', collection: 'n', id: 'gone' }]);
    expect(await last('chip_trash')).toEqual({ p_plugin: 'notes', p_org: ORG });
    await cloudOps.chipTrash.restore('notes', 'record', 'n', 'gone');
    expect(await last('chip_trash_restore')).toEqual({ p_plugin: 'notes', p_what: 'record', p_collection: 'n', p_id: 'gone', p_org: ORG });
    expect(await failure(() => cloudOps.chipTrash.restore('notes', 'record', 'n', 'gone'))).toMatchObject({ status: 404 });
    c.as('ben');
    expect(await failure(() => server.pluginData.delete('notes', 'n', 'gone'))).toMatchObject({ status: 403, code: '42501' });
    c.as('ana');
    await cloudOps.pluginData.delete('notes', 'n', 'gone', { reason: 'x'.repeat(250) });
    expect(await last('pd_delete')).toMatchObject({ p_admin_override: true, p_reason: 'x'.repeat(200) });
    expect(await failure(() => server.pluginData.delete('notes', 'n', 'gone'))).toMatchObject({ status: 404, code: 'P0002' });
  });

  it('answers and decides people\u2019s requests to the company', async () => {
    const ben = userOf(c.tokens.ben);
    expect(await c.link.ask(`companyrequest ${ORG} ${JSON.stringify({ id: 'req-ben', title: 'Export my files', requested_by: ben })}`)).toBe('ok');
    expect(await c.link.ask(`companyrequest ${ORG} ${JSON.stringify({ id: 'req-ana', title: 'A new vault', requested_by: userOf(c.tokens.ana) })}`)).toBe('ok');
    c.as('ben');
    const [mine, ...others] = await cloudOps.companyRequests.list() as { id: string; requested_by: string; mine: boolean }[];
    expect(mine).toMatchObject({ id: 'req-ben', requested_by: ben, mine: true, status: 'pending' });
    expect(others).toEqual([]);
    expect(await last('company_requests')).toEqual({ p_org: ORG });
    expect(await failure(() => cloudOps.companyRequests.decide(mine!.id, 'approve'))).toMatchObject({ status: 403, code: '42501' });
    expect(await failure(() => cloudOps.companyRequests.decide('req-ana', 'cancel'))).toMatchObject({ status: 404, code: 'P0002' });
    c.as('ana');
    expect((await cloudOps.companyRequests.list() as { id: string }[]).map((r) => r.id)).toEqual(['req-ben', 'req-ana']);
    expect(await failure(() => cloudOps.companyRequests.decide(mine!.id, 'maybe'))).toMatchObject({ status: 400, code: '22023' });
    expect(await cloudOps.companyRequests.decide(mine!.id, 'decline', 'not now')).toMatchObject({ status: 'declined', comment: 'not now' });
    expect(await last('company_request_decide')).toEqual({ p_id: mine!.id, p_decision: 'decline', p_comment: 'not now', p_org: ORG });
    expect(await failure(() => cloudOps.companyRequests.decide(mine!.id, 'approve'))).toMatchObject({ status: 500, code: 'P0001' });
  });

  it('lists, restores and configures chip-file versions', async () => {
    const files = server.pluginFiles;
    await files.upload('demo', 'docs', 'f1', new TextEncoder().encode('one'), 'a.txt');
    await files.upload('demo', 'docs', 'f1', new TextEncoder().encode('two!'), 'a.txt');
    expect((await files.versions('demo', 'docs', 'f1') as { v: number }[]).map((v) => v.v)).toEqual([1, 2]);
    expect(await files.restore('demo', 'docs', 'f1', 1)).toMatchObject({ v: 3, restoredFrom: 1, size: 3 });
    expect(await last('pf_restore')).toMatchObject({ p_plugin: 'demo', p_collection: 'docs', p_file_id: 'f1', p_v: 1 });
    await expect(files.restore('demo', 'docs', 'f1', 9)).rejects.toMatchObject({ status: 404 });
    await files.setAclSpec('demo', 'docs', 'f1', { mode: 'custom', users: ['ben'] });
    expect(await last('pf_set_acl')).toMatchObject({ p_acl: { mode: 'custom', users: ['ben'] } });
    expect(await files.getConfig('demo')).toEqual({ keepVersions: 10 });
    expect(await files.setConfig('demo', { keepVersions: 5 })).toBe(true);
    expect(await last('pf_set_config')).toEqual({ p_plugin: 'demo', p_keep_versions: 5, p_org: ORG });
    expect(await files.setConfig('demo', { keepVersions: 0 })).toBe(false);
    expect(await files.getConfig('demo')).toEqual({ keepVersions: 5 });
  });
});

describe.skipIf(!available)('the flow chip in cloud mode', () => {
  it('fills in people\u2019s pictures on people paths only', async () => {
    const photo = `${ORG}/people/${userOf(c.tokens.ana)}/photo.png`;
    const url = await companyImages.urlFor(photo);
    const members = await server.flow.call('GET', '/v1/flow/members') as Record<string, unknown>[];
    const anaUser = userOf(c.tokens.ana);
    expect(members).toEqual([
      { kind: 'user', id: anaUser, name: 'Ana M', avatar: url },
      { username: 'ana', avatar: url },
      { kind: 'user', id: userOf(c.tokens.ben), name: 'ben' },
      { username: 'ben' },
      { username: 'ghost' },
    ]);
    expect(await last('flow_http')).toEqual({
      p_method: 'GET', p_path: '/members', p_query: {}, p_body: null, p_if_match: null, p_org: ORG,
    });
    expect(await server.flow.call('GET', '/v1/flow/docs/doc-keep')).toEqual({ id: 'doc-keep', owner: { username: 'ana' } });
    expect(await failure(() => server.flow.call('GET', '/v1/flow/docs/nope'))).toMatchObject({ status: 404, message: 'no such document' });
  });

  it('uploads a document file between a probe and its registration', async () => {
    const bytes = new TextEncoder().encode('a small picture');
    const answer = await cloudOps.flow.upload('/v1/flow/docs/doc-keep/files', bytes, 'pic.png', 'image/png') as { file: { sha256: string } };
    const posts = (await c.link.rpcBodies('flow_http')).slice(-2) as { p_body: { upload: Record<string, unknown> } }[];
    expect(posts.map((p) => p.p_body.upload)).toEqual([
      { size: bytes.byteLength, name: 'pic.png', mime: 'image/png', probe: true },
      { size: bytes.byteLength, name: 'pic.png', mime: 'image/png', sha256: answer.file.sha256 },
    ]);
    const before = c.linked.bridge.callsOf('cloud_upload_small').length;
    expect(await failure(() => cloudOps.flow.upload('/v1/flow/docs/nope/files', bytes, 'pic.png'))).toMatchObject({ status: 404 });
    await expect(cloudOps.flow.upload('/v1/flow/../admin/files', bytes, 'pic.png')).rejects.toThrow(/^caps\.flow: /);
    expect(c.linked.bridge.callsOf('cloud_upload_small').length).toBe(before);
  });

  it('sweeps the stored files of deletes within 1.5 s once', async () => {
    const { sweeps } = c.linked;
    const gcBefore = (await c.link.rpcBodies('flow_http')).filter((b) => (b as { p_path: string }).p_path === '/_files/gc').length;
    await server.flow.call('DELETE', '/v1/flow/docs/doc-brief');
    await server.flow.call('DELETE', '/v1/flow/docs/doc-keep');
    await expect(server.flow.call('DELETE', '/v1/flow/docs/nope')).rejects.toMatchObject({ status: 404 });
    for (let i = 0; i < 100 && sweeps.length === 0; i++) await new Promise((r) => setTimeout(r, 100));
    expect(sweeps).toHaveLength(1);
    expect(sweeps[0]!.orgId).toBe(ORG);
    expect(sweeps[0]!.paths).toEqual(expect.arrayContaining(['a', 'b', 'c'].map((x) => `${ORG}/${x.repeat(64)}`)));
    expect(sweeps[0]!.paths).toHaveLength(4);
    const gc = (await c.link.rpcBodies('flow_http')).filter((b) => (b as { p_path: string }).p_path === '/_files/gc');
    expect(gc.length - gcBefore).toBe(1);
  });

  it('hands the flow on only to an administrator, by its owner', async () => {
    let state = await cloudOps.flowOwner.get();
    expect(state).toEqual({ owner: 'ana', isMe: true, flowOn: true, owners: ['ana'] });
    expect(canMakeFlowOwner(state, 'ben')).toBe(false);
    expect(await failure(() => cloudOps.flowOwner.transfer('ben'))).toMatchObject({ status: 500, code: 'P0001', message: 'the flow owner must be an administrator' });
    await cloudOps.admin.updateTalent('ben', { role: 'admin' });
    state = await cloudOps.flowOwner.get();
    expect(canMakeFlowOwner(state, 'ben')).toBe(true);
    expect(canMakeFlowOwner(state, 'ana')).toBe(false);
    await cloudOps.flowOwner.transfer('ben');
    expect(await last('transfer_flow_owner')).toEqual({ p_handle: 'ben', p_org: ORG });
    expect(await cloudOps.flowOwner.get()).toMatchObject({ owner: 'ben', isMe: false });
    expect(await failure(() => cloudOps.flowOwner.transfer('ana'))).toMatchObject({ status: 403, code: '42501' });
  });
});

// The client's one entry point per operation, called as chips and screens
// call it: in cloud mode each reaches the company's function, or the
// cloud's refusal, and never the team server.
describe.skipIf(!available)('the client\u2019s entry points in cloud mode', () => {
  it.each([
    ['listProfiles', () => server.listProfiles(), 'list_profiles', { p_org: ORG }],
    ['mySkills', () => server.mySkills(), 'my_skills', { p_org: ORG }],
    ['teamDirectory.list', () => server.teamDirectory.list(), 'team_directory', { p_org: ORG }],
    ['directory.team', () => server.directory.team(), 'team_directory', { p_org: ORG }],
    ['directory.teams', () => server.directory.teams(), 'list_sub_teams', { p_org: ORG }],
    ['updateMe', () => server.updateMe({ title: 'Lead', role: 'x' }), 'update_my_details', { p_patch: { title: 'Lead' }, p_org: ORG }],
    ['adminUpdate', () => server.adminUpdate('ben', { title: 'Artist', storageTb: 2 }), 'admin_update_person',
      { p_handle: 'ben', p_patch: { title: 'Artist' }, p_org: ORG }],
    ['teams.create', () => server.teams.create('Set dressing', 'small things'), 'create_team',
      { p_name: 'Set dressing', p_description: 'small things', p_sub: true, p_org: ORG }],
    ['teams.list', () => server.teams.list(), 'list_sub_teams', { p_org: ORG }],
    ['admin.updateTalent', () => server.admin.updateTalent('ben', { title: 'Rigger', device: { os: 'linux' } }), 'admin_update_person',
      { p_handle: 'ben', p_patch: { title: 'Rigger' }, p_org: ORG }],
    ['admin.teams.create', () => server.admin.teams.create({ name: 'Matte painting' }), 'create_team',
      { p_name: 'Matte painting', p_description: null, p_sub: false, p_org: ORG }],
    ['admin.roles.functions', () => server.admin.roles.functions(), 'list_functions', { p_org: ORG }],
    ['admin.categories.defaults', () => server.admin.categories.defaults(), 'add_default_categories', { p_org: ORG }],
    ['admin.ranks.create', () => server.admin.ranks.create({ name: 'Lead artist', color: '#112233' }), 'create_rank',
      { p_name: 'Lead artist', p_color: '#112233', p_org: ORG }],
    ['modules.setConfig', () => server.modules.setConfig('flow', { view: 'board' }, 3), 'set_my_chip_config',
      { p_chip: 'flow', p_config: { view: 'board' }, p_org: ORG }],
    ['modules.adminUpdate', () => server.modules.adminUpdate('flow', { notifyScopes: [], title: 'x' }), 'admin_set_chip',
      { p_chip: 'flow', p_patch: { notifyScopes: [] }, p_org: ORG }],
    ['chipTrash.list', () => server.chipTrash.list('notes'), 'chip_trash', { p_plugin: 'notes', p_org: ORG }],
  ])('%s asks the company', async (_name, run, fn, args) => {
    await run();
    expect(await last(fn)).toEqual(args);
  });

  it('answers the server settings a cloud company has, without asking', async () => {
    expect(await server.adminGetSettings()).toEqual({ approvedEmailDomain: '', leaseDays: 30, storageCapacityTb: 0 });
  });

  it('shares a chip record and restores one from the trash', async () => {
    await server.pluginData.put('notes', 'n', 'j1', { t: 1 });
    expect(await server.pluginDataAdmin.setAcl('notes', 'n', 'j1', { mode: 'team' })).toMatchObject({ acl: { mode: 'team' } });
    expect(await last('pd_set_acl')).toEqual({ p_plugin: 'notes', p_collection: 'n', p_id: 'j1', p_acl: { mode: 'team' }, p_org: ORG });
    await server.pluginData.delete('notes', 'n', 'j1');
    await server.chipTrash.restore('notes', 'record', 'n', 'j1');
    expect(await last('chip_trash_restore')).toEqual({ p_plugin: 'notes', p_what: 'record', p_collection: 'n', p_id: 'j1', p_org: ORG });
    expect(await failure(() => server.chipTrash.restore('notes', 'record', 'n', 'j1'))).toMatchObject({ status: 404 });
  });

  it('keeps a contract and hands it back as bytes', async () => {
    const bytes = new TextEncoder().encode('%PDF-1.4 offer');
    await server.admin.contracts.upload('ben', 'offer.pdf', bytes);
    const [listed] = await server.admin.contracts.list('ben') as { id: string }[];
    expect(await server.admin.contracts.download('ben', listed!.id)).toEqual(bytes);
  });

  it('stores a chip blob in the cloud', async () => {
    c.linked.bridge.on('cloud_blob_upload', () => ({ blobId: 'j1.bin', size: 2 }));
    expect(await server.pluginBlobs.upload('painter', new Uint8Array([1, 2]), 'bin')).toEqual({ blobId: 'j1.bin', size: 2 });
  });

  it.each([
    ['adminCreateUser', () => server.adminCreateUser({ username: 'cy', password: 'pw' }), 'Creating an account with a password'],
    ['resetPassword', () => server.resetPassword('ben', 'pw'), 'Resetting a password'],
    ['renameUser', () => server.renameUser('ben', 'benny'), 'Changing a sign-in email'],
    ['adminPutSettings', () => server.adminPutSettings({ leaseDays: 7 }), 'Company server settings'],
    ['admin.roles.resetMfa', () => server.admin.roles.resetMfa('ben'), 'Resetting two-step sign-in'],
    ['admin.security.controls.put', () => server.admin.security.controls.put({}), 'The two-step sign-in policy'],
    ['mfa.verify with a recovery code', () => server.mfa.verify({ recoveryCode: 'abcd-efgh' }), 'Recovery codes'],
    ['mfa.regenerateRecoveryCodes', () => server.mfa.regenerateRecoveryCodes('123456'), 'Recovery codes'],
  ])('%s is refused as not available in the cloud', async (_name, run, what) => {
    expect(await failure(run)).toEqual({ status: 501, code: '0A000', message: `${what} isn't available in the cloud` });
  });
});
