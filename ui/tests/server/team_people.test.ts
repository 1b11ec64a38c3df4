// The people operations of the team-server client against the fake team
// server: accounts, profiles, settings, password confirmation and teams.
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

const signedIn = () => expect(localStorage.getItem('novra.server.token')).not.toBeNull();
type Person = { username: string; displayName?: string; role?: string; title?: string };
type Team = { id: string; name: string; description?: string; lead?: string | null };

const rows: Row[] = [
  { name: 'confirms the password', as: 'boss', call: (s) => s.auth.verify('pw-boss-long'),
    sent: ['POST', '/v1/auth/verify', { password: 'pw-boss-long' }], answer: (v: { ok: boolean }) => expect(v.ok).toBe(true) },
  { name: 'a wrong password is refused and the session stays', as: 'boss', call: (s) => s.auth.verify('nope'),
    sent: ['POST', '/v1/auth/verify', { password: 'nope' }], fails: [401, 'That password is not right.'], after: signedIn },
  { name: 'public settings', as: 'ana', call: (s) => s.publicSettings(), sent: ['GET', '/v1/settings/public'],
    answer: (v: { sessionTimeoutMins: number }) => expect(v.sessionTimeoutMins).toBeGreaterThan(0) },
  { name: 'server settings are the administrator\u2019s', as: 'ana', call: (s) => s.adminGetSettings(),
    sent: ['GET', '/v1/settings'], fails: [403, 'admin only'], after: signedIn },
  { name: 'a session lifetime of nothing is refused', as: 'boss', call: (s) => s.adminPutSettings({ sessionTimeoutMins: 0 }),
    sent: ['PUT', '/v1/settings', { sessionTimeoutMins: 0 }], fails: [400, 'sessionTimeoutMins must be a positive whole number'] },
  { name: 'settings are written', as: 'boss', call: (s) => s.adminPutSettings({ sessionTimeoutMins: 60, leaseDays: 14 }),
    sent: ['PUT', '/v1/settings', { sessionTimeoutMins: 60, leaseDays: 14 }],
    answer: (v: Record<string, unknown>) => expect(v).toMatchObject({ sessionTimeoutMins: 60, leaseDays: 14 }) },
  { name: 'settings read back', as: 'boss', call: (s) => s.adminGetSettings(), sent: ['GET', '/v1/settings'],
    answer: (v: Record<string, unknown>) => expect(v).toMatchObject({ sessionTimeoutMins: 60, leaseDays: 14, approvedEmailDomain: '' }) },
  { name: 'an account is created', as: 'boss',
    call: (s) => s.adminCreateUser({ username: 'dee', password: 'pw-dee-long', displayName: 'Dee Park' }),
    sent: ['POST', '/v1/users', { username: 'dee', password: 'pw-dee-long', displayName: 'Dee Park' }],
    answer: (v: Person) => expect(v).toEqual({ username: 'dee', displayName: 'Dee Park', role: 'member' }) },
  { name: 'a taken user name', as: 'boss', call: (s) => s.adminCreateUser({ username: 'dee', password: 'pw-dee-long' }),
    sent: ['POST', '/v1/users'], fails: [409, 'that username is taken'] },
  { name: 'a member creates no accounts', as: 'ana', call: (s) => s.adminCreateUser({ username: 'eve', password: 'pw-eve-long' }),
    sent: ['POST', '/v1/users'], fails: [403, 'admin only'] },
  { name: 'profiles list everyone', as: 'ana', call: (s) => s.listProfiles(), sent: ['GET', '/v1/profiles'],
    answer: (v: Person[]) => expect(v.map((p) => p.username).sort()).toEqual(['ana', 'boss', 'cy', 'dee']) },
  { name: 'an administrator edits a profile', as: 'boss', call: (s) => s.adminUpdate('dee', { title: 'Lighter' }),
    sent: ['PUT', '/v1/profiles/dee', { title: 'Lighter' }], answer: (v: Person) => expect(v.title).toBe('Lighter') },
  { name: 'a profile of nobody', as: 'boss', call: (s) => s.adminUpdate('no one', { title: 'x' }),
    sent: ['PUT', '/v1/profiles/no%20one'], fails: [404, 'no such person'] },
  { name: 'a short new password', as: 'boss', call: (s) => s.resetPassword('dee', 'short'),
    sent: ['POST', '/v1/profiles/dee/reset-password', { newPassword: 'short' }], fails: [400, 'newPassword must be at least 8 characters'] },
  { name: 'a password is reset', as: 'boss', call: (s) => s.resetPassword('dee', 'pw-dee-newer'),
    sent: ['POST', '/v1/profiles/dee/reset-password', { newPassword: 'pw-dee-newer' }] },
  { name: 'a rename onto a taken name', as: 'boss', call: (s) => s.renameUser('dee', 'ana'),
    sent: ['POST', '/v1/profiles/dee/rename', { newUsername: 'ana' }], fails: [409, 'that username is taken'] },
  { name: 'a rename', as: 'boss', call: (s) => s.renameUser('dee', 'dee.park'),
    sent: ['POST', '/v1/profiles/dee/rename', { newUsername: 'dee.park' }], answer: (v: Person) => expect(v.username).toBe('dee.park') },
  { name: 'nobody removes their own account', as: 'boss', call: (s) => s.adminDeleteUser('boss'),
    sent: ['DELETE', '/v1/users/boss', null], fails: [409, 'you cannot remove your own account'] },
  { name: 'an account is removed', as: 'boss', call: (s) => s.adminDeleteUser('dee.park'),
    sent: ['DELETE', '/v1/users/dee.park', null], answer: (v: unknown) => expect(v).toBeUndefined() },
  { name: 'a removed account is gone', as: 'boss', call: (s) => s.adminDeleteUser('dee.park'),
    sent: ['DELETE', '/v1/users/dee.park'], fails: [404, 'no such person'] },
  { name: 'a team is made', as: 'boss', call: (s) => s.teams.create('Lighting', 'Lights'),
    sent: ['POST', '/v1/teams', { name: 'Lighting', description: 'Lights' }],
    answer: (v: Team, c) => { expect(v).toMatchObject({ name: 'Lighting', description: 'Lights', lead: null }); c.set('team', v.id); } },
  { name: 'a team name is taken whatever its case', as: 'boss', call: (s) => s.teams.create('lighting'),
    sent: ['POST', '/v1/teams', { name: 'lighting', description: '' }], fails: [409, 'a team of that name exists'] },
  { name: 'a team needs a name', as: 'boss', call: (s) => s.teams.create('  '), sent: ['POST', '/v1/teams'], fails: [400, 'name is required'] },
  { name: 'a member makes no teams', as: 'ana', call: (s) => s.teams.create('Rigging'), sent: ['POST', '/v1/teams'], fails: [403, 'admin only'] },
  { name: 'a team is described', as: 'boss', call: (s, c) => s.teams.update(c.get('team'), { description: 'Light and shade' }),
    sent: ['PUT', '/v1/teams/{team}', { description: 'Light and shade' }],
    answer: (v: Team) => expect(v.description).toBe('Light and shade') },
  { name: 'a team gets its lead', as: 'boss', call: (s, c) => s.teams.setLead(c.get('team'), 'ana'),
    sent: ['PUT', '/v1/teams/{team}/lead', { username: 'ana' }], answer: (v: Team) => expect(v.lead).toBe('ana') },
  { name: 'a lead who does not exist', as: 'boss', call: (s, c) => s.teams.setLead(c.get('team'), 'ghost'),
    sent: ['PUT', '/v1/teams/{team}/lead'], fails: [404, 'no such person'] },
  { name: 'teams list what was made', as: 'ana', call: (s) => s.teams.list(), sent: ['GET', '/v1/teams'],
    answer: (v: Team[], c) => expect(v.find((t) => t.id === c.get('team'))).toMatchObject({ name: 'Lighting', lead: 'ana' }) },
  { name: 'the team directory', as: 'cy', call: (s) => s.teamDirectory.list(), sent: ['GET', '/v1/team-directory'],
    answer: (v: Team[], c) => expect(v.map((t) => t.id)).toContain(c.get('team')) },
  { name: 'the audit keeps the administrator\u2019s steps', as: 'boss', call: (s) => s.audit(), sent: ['GET', '/v1/audit'],
    answer: (v: { items: { action: string; target: string }[] }) => expect(v.items).toEqual(expect.arrayContaining([
      expect.objectContaining({ action: 'user.create', target: 'dee' }), expect.objectContaining({ action: 'user.delete', target: 'dee.park' })])) },
  { name: 'the audit is the administrator\u2019s', as: 'cy', call: (s) => s.audit(), sent: ['GET', '/v1/audit'], fails: [403, 'admin only'] },
  { name: 'a team is removed', as: 'boss', call: (s, c) => s.teams.remove(c.get('team')), sent: ['DELETE', '/v1/teams/{team}'] },
  { name: 'a removed team is gone', as: 'boss', call: (s, c) => s.teams.remove(c.get('team')),
    sent: ['DELETE', '/v1/teams/{team}'], fails: [404, 'no such team'] },
  { name: 'one\u2019s skills', as: 'ana', call: (s) => s.mySkills(), sent: ['GET', '/v1/me/skills'], answer: (v: unknown[]) => expect(v).toEqual([]) },
  { name: 'whether one may sideload chips', as: 'ana', call: (s) => s.canSideload(), sent: ['GET', '/v1/me/can-sideload'],
    answer: (v: boolean) => expect(v).toBe(false) },
  { name: 'a token the server does not know ends the session', as: 'ghost', call: (s) => s.listProfiles(),
    sent: ['GET', '/v1/profiles'], fails: [401, 'unauthorized'],
    after: () => expect(localStorage.getItem('novra.server.token')).toBeNull() },
];

describe.skipIf(!program)('people operations against the team server', () => {
  it.each(rows.map((r) => [r.name, r] as const))('%s', async (_name, row) => {
    await runRow(team, sent, row, ctx);
  });
});
