// The chips' operations of the team-server client against the fake team
// server: chip data with access lists, revisions and the administrator's
// override, blobs, module settings, usage across chips and the trash.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Ctx, fakeBackendsPath, recordRequests, runRow, startFakeTeam, type FakeTeam, type Row, type Sent } from './fake_team';

const program = fakeBackendsPath();
let team: FakeTeam;
let sent: Sent[];
const ctx = new Ctx();
beforeAll(async () => {
  team = await startFakeTeam(program!, { admins: ['boss'], members: ['ana', 'cy'] });
  sent = recordRequests(() => team.url);
});
afterAll(() => team?.stop());

type Doc = { id: string; owner: string; body: { text: string }; revision: number };
const bytes = (text: string) => new TextEncoder().encode(text);
const doc = '/v1/plugin-data/sketch/notes/n1';

const rows: Row[] = [
  { name: 'a private document is written', as: 'ana', call: (s) => s.pluginData.put('sketch', 'notes', 'n1', { text: 'hi' }, { mode: 'private' }),
    sent: ['PUT', doc, { body: { text: 'hi' }, acl: { mode: 'private' } }],
    answer: (v: { id: string; revision: number }, c) => { expect(v.id).toBe('n1'); c.set('rev', String(v.revision)); } },
  { name: 'someone else\u2019s private document reads as absent', as: 'cy', call: (s) => s.pluginData.get('sketch', 'notes', 'n1'),
    sent: ['GET', doc, null], fails: [404, 'no such document'] },
  { name: 'nor is it listed to them', as: 'cy', call: (s) => s.pluginData.list('sketch', 'notes'),
    sent: ['GET', '/v1/plugin-data/sketch/notes'], answer: (v: Doc[]) => expect(v).toEqual([]) },
  { name: 'an administrator sees it', as: 'boss', call: (s) => s.pluginData.list('sketch', 'notes'),
    sent: ['GET', '/v1/plugin-data/sketch/notes'], answer: (v: Doc[]) => expect(v.map((d) => [d.id, d.owner])).toEqual([['n1', 'ana']]) },
  { name: 'a stale revision is a conflict with the current document', as: 'ana',
    call: (s) => s.pluginData.put('sketch', 'notes', 'n1', { text: 'again' }, { mode: 'private' }, 999),
    sent: ['PUT', doc, { body: { text: 'again' }, acl: { mode: 'private' }, ifRevision: 999 }],
    fails: [412, 'revision conflict', { current: { body: { text: 'hi' } } }] },
  { name: 'the current revision writes', as: 'ana',
    call: (s, c) => s.pluginData.put('sketch', 'notes', 'n1', { text: 'again' }, { mode: 'private' }, Number(c.get('rev'))),
    sent: ['PUT', doc], answer: (v: { revision: number }, c) => expect(v.revision).toBeGreaterThan(Number(c.get('rev'))) },
  { name: 'the access list of a hidden document reads as absent', as: 'cy',
    call: (s) => s.pluginDataAdmin.setAcl('sketch', 'notes', 'n1', { mode: 'team' }), sent: ['PUT', `${doc}/acl`], fails: [404, 'no such document'] },
  { name: 'an access list needs a known mode', as: 'ana', call: (s) => s.pluginDataAdmin.setAcl('sketch', 'notes', 'n1', { mode: 'everyone' }),
    sent: ['PUT', `${doc}/acl`, { mode: 'everyone' }], fails: [400, 'mode must be private, team or shared'] },
  { name: 'the owner shares it', as: 'ana', call: (s) => s.pluginDataAdmin.setAcl('sketch', 'notes', 'n1', { mode: 'shared', users: ['cy'] }),
    sent: ['PUT', `${doc}/acl`, { mode: 'shared', users: ['cy'] }] },
  { name: 'the person shared with reads it', as: 'cy', call: (s) => s.pluginData.get('sketch', 'notes', 'n1'),
    sent: ['GET', doc], answer: (v: Doc) => expect(v.body.text).toBe('again') },
  { name: 'but does not overwrite it', as: 'cy', call: (s) => s.pluginData.put('sketch', 'notes', 'n1', { text: 'mine' }),
    sent: ['PUT', doc], fails: [403, 'not yours'] },
  { name: 'nor remove it', as: 'cy', call: (s) => s.pluginData.delete('sketch', 'notes', 'n1'), sent: ['DELETE', doc], fails: [403, 'not yours'] },
  { name: 'an administrator removes it only by override', as: 'boss', call: (s) => s.pluginData.delete('sketch', 'notes', 'n1'),
    sent: ['DELETE', doc], fails: [403, 'not yours; an administrator removes it with adminOverride=1'] },
  { name: 'the override carries its reason, cut to 200 characters', as: 'boss',
    call: (s) => s.pluginData.delete('sketch', 'notes', 'n1', { adminOverride: true, reason: 'r'.repeat(250) }),
    sent: ['DELETE', `${doc}?adminOverride=1&reason=${'r'.repeat(200)}`], answer: (v: unknown) => expect(v).toBeUndefined() },
  { name: 'the removed document is gone', as: 'ana', call: (s) => s.pluginData.get('sketch', 'notes', 'n1'), sent: ['GET', doc],
    fails: [404, 'no such document'] },
  { name: 'a team document', as: 'cy', call: (s) => s.pluginData.put('sketch', 'notes', 'n2', { text: 'team' }, { mode: 'team' }),
    sent: ['PUT', '/v1/plugin-data/sketch/notes/n2'] },
  { name: 'the chip\u2019s revision', as: 'ana', call: (s) => s.pluginData.revision('sketch'), sent: ['GET', '/v1/plugin-data/sketch'],
    answer: (v: { revision: number }) => expect(v.revision).toBeGreaterThan(0) },
  { name: 'data statistics are the administrator\u2019s', as: 'ana', call: (s) => s.pluginDataAdmin.adminStats('sketch'),
    sent: ['GET', '/v1/plugin-data-admin/sketch/stats'], fails: [403, 'admin only'] },
  { name: 'data statistics', as: 'boss', call: (s) => s.pluginDataAdmin.adminStats('sketch'), sent: ['GET', '/v1/plugin-data-admin/sketch/stats'],
    answer: (v: unknown) => expect(v).toEqual({ pluginId: 'sketch', documents: 1, collections: { notes: { documents: 1, owners: ['cy'] } } }) },
  { name: 'a blob with a bad extension', as: 'ana', call: (s) => s.pluginBlobs.upload('sketch', bytes('PNGDATA'), 'PNG'),
    sent: ['POST', '/v1/plugin-blobs/sketch?ext=PNG'], fails: [400, 'ext must be 1 to 8 lower-case letters or digits'] },
  { name: 'a blob is stored', as: 'ana', call: (s) => s.pluginBlobs.upload('sketch', bytes('PNGDATA'), 'png'),
    sent: ['POST', '/v1/plugin-blobs/sketch?ext=png', { raw: 'PNGDATA' }, { 'Content-Type': 'application/octet-stream' }],
    answer: (v: { id: string; size: number }, c) => { expect(v.size).toBe(7); expect(v.id).toMatch(/\.png$/); c.set('blob', v.id); } },
  { name: 'a blob comes back as bytes', as: 'cy', call: (s, c) => s.pluginBlobs.download('sketch', c.get('blob')),
    sent: ['GET', '/v1/plugin-blobs/sketch/{blob}'], answer: (v: Uint8Array) => expect(new TextDecoder().decode(v)).toBe('PNGDATA') },
  { name: 'a blob that is not there', as: 'cy', call: (s) => s.pluginBlobs.download('sketch', 'nope.png'),
    sent: ['GET', '/v1/plugin-blobs/sketch/nope.png'], fails: [404, 'no such blob'] },
  { name: 'a person\u2019s chip settings', as: 'ana', call: (s) => s.modules.setConfig('sketch', { brush: 2 }, 2),
    sent: ['PUT', '/v1/modules/sketch/config', { userConfig: { brush: 2 }, configVersion: 2 }],
    answer: (v: unknown) => expect(v).toEqual({ userConfig: { brush: 2 }, configVersion: 2 }) },
  { name: 'older chip settings do not replace newer ones', as: 'ana', call: (s) => s.modules.setConfig('sketch', { brush: 1 }, 1),
    sent: ['PUT', '/v1/modules/sketch/config'], fails: [409, 'a newer configuration is stored', { current: { configVersion: 2 } }] },
  { name: 'a chip\u2019s team settings are the administrator\u2019s', as: 'ana', call: (s) => s.modules.adminUpdate('sketch', { notifyScopes: [] }),
    sent: ['PUT', '/v1/modules/sketch'], fails: [403, 'admin only'] },
  { name: 'notify scopes are a list', as: 'boss', call: (s) => s.modules.adminUpdate('sketch', { notifyScopes: 'all' }),
    sent: ['PUT', '/v1/modules/sketch', { notifyScopes: 'all' }], fails: [400, 'notifyScopes is a list'] },
  { name: 'the company file server is set on a chip', as: 'boss',
    call: (s) => s.modules.adminUpdate('sketch', { teamConfig: { storage: { url: 'https://files.test' } }, notifyScopes: ['mentions'] }),
    sent: ['PUT', '/v1/modules/sketch', { teamConfig: { storage: { url: 'https://files.test' } }, notifyScopes: ['mentions'] }] },
  { name: 'a chip is withheld from one person', as: 'boss', call: (s) => s.modules.setAvailableFor('sketch', 'cy', false),
    sent: ['PUT', '/v1/modules/sketch/users/cy', { available: false }] },
  { name: 'the administrator\u2019s chip list', as: 'boss', call: (s) => s.modules.admin(), sent: ['GET', '/v1/modules/admin'],
    answer: (v: unknown) => expect(v).toEqual({ modules: [{ id: 'sketch', teamConfig: { storage: { url: 'https://files.test' } },
      notifyScopes: ['mentions'], users: { cy: false } }] }) },
  { name: 'versions of a chip the server does not hold', as: 'ana', call: (s) => s.modules.versions('sketch'),
    sent: ['GET', '/v1/plugins/sketch/versions'], fails: [404, 'no such chip'] },
  { name: 'usage across chips needs a sane span', as: 'boss', call: (s) => s.pluginMetrics.all(0),
    sent: ['GET', '/v1/plugin-metrics?days=0'], fails: [400, 'days must be 1 to 365'] },
  { name: 'usage across chips', as: 'boss', call: (s) => s.pluginMetrics.all(), sent: ['GET', '/v1/plugin-metrics?days=30'],
    answer: (v: { days: number }) => expect(v.days).toBe(30) },
  { name: 'usage across chips is the administrator\u2019s', as: 'ana', call: (s) => s.pluginMetrics.all(7),
    sent: ['GET', '/v1/plugin-metrics?days=7'], fails: [403, 'admin only'] },
  { name: 'the trash needs the cloud', as: 'ana', call: (s) => s.chipTrash.list(), sent: 'nothing',
    fails: [501, 'The Trash needs a cloud sign-in'] },
  { name: 'so does restoring from it', as: 'ana', call: (s) => s.chipTrash.restore('sketch', 'doc', 'notes', 'n1'), sent: 'nothing',
    fails: [501, 'The Trash needs a cloud sign-in'] },
];

describe.skipIf(!program)('chip operations against the team server', () => {
  it.each(rows.map((r) => [r.name, r] as const))('%s', async (_name, row) => {
    await runRow(team, sent, row, ctx);
  });
});
