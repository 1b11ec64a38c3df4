import { describe, expect, it } from 'vitest';
import { startupGate, type GateInputs } from '../../src/shell/gate';
import { headerText, INITIAL_NAV, initialNav, navigate } from '../../src/shell/navigation';

const base: GateInputs = {
  preview: false, teamSignedIn: false, mustChangePassword: false, onboarded: false,
  cloud: { status: 'signedOut', companies: null, activeOrgId: null, setupDeferred: false, reopenStep: null },
  activeRole: null, setupCompleted: true,
};
const cloudIn = (companies: number, active: string | null) => ({
  ...base.cloud, status: 'signedIn' as const, activeOrgId: active,
  companies: Array.from({ length: companies }, (_, i) => ({ org_id: `o${i}` })),
});

describe('start-up gate', () => {
  const cases: { name: string; in: Partial<GateInputs>; want: [string, string, boolean?] }[] = [
    { name: 'preview wins over everything', in: { preview: true, cloud: { ...base.cloud, status: 'unknown' } }, want: ['hub', 'none'] },
    { name: 'cloud not answered yet', in: { cloud: { ...base.cloud, status: 'unknown' } }, want: ['splash', 'none'] },
    { name: 'signed out of both', in: {}, want: ['login', 'none'] },
    { name: 'team server alone while the cloud is unknown', in: { teamSignedIn: true, onboarded: true, cloud: { ...base.cloud, status: 'unknown' } }, want: ['hub', 'none'] },
    { name: 'two companies, none active', in: { cloud: cloudIn(2, null) }, want: ['hub', 'companyPicker'] },
    { name: 'two companies, one active', in: { cloud: cloudIn(2, 'o1'), activeRole: 'member' }, want: ['hub', 'none'] },
    { name: 'one company, member', in: { cloud: cloudIn(1, 'o0'), activeRole: 'member' }, want: ['hub', 'none'] },
    { name: 'no company, no team server', in: { cloud: cloudIn(0, null) }, want: ['hub', 'companyPicker'] },
    { name: 'no company but the team server', in: { cloud: cloudIn(0, null), teamSignedIn: true, onboarded: true }, want: ['hub', 'none'] },
    { name: 'companies still loading', in: { cloud: { ...cloudIn(0, null), companies: null } }, want: ['hub', 'none'] },
    { name: 'owner with the setup open', in: { cloud: cloudIn(1, 'o0'), activeRole: 'owner', setupCompleted: false }, want: ['hub', 'companySetup'] },
    { name: 'admin who postponed the setup', in: { cloud: { ...cloudIn(1, 'o0'), setupDeferred: true }, activeRole: 'admin', setupCompleted: false }, want: ['hub', 'none'] },
    { name: 'admin who reopened a step', in: { cloud: { ...cloudIn(1, 'o0'), reopenStep: 'welcome' }, activeRole: 'admin' }, want: ['hub', 'companySetup'] },
    { name: 'member never sees the setup', in: { cloud: cloudIn(1, 'o0'), activeRole: 'member', setupCompleted: false }, want: ['hub', 'none'] },
    { name: 'team user not onboarded', in: { teamSignedIn: true }, want: ['hub', 'firstRun', false] },
    { name: 'onboarded team user who must change the password', in: { teamSignedIn: true, onboarded: true, mustChangePassword: true }, want: ['hub', 'firstRun', true] },
    { name: 'onboarded team user', in: { teamSignedIn: true, onboarded: true }, want: ['hub', 'none'] },
  ];
  it.each(cases)('$name', (c) => {
    const d = startupGate({ ...base, ...c.in });
    expect([d.kind, d.overlay, d.passwordOnly]).toEqual([c.want[0], c.want[1], c.want[2] ?? false]);
  });
});

describe('hub navigation', () => {
  it('shows core views and active chip tabs, anything else as Home, and clears what was open', () => {
    const open = { ...INITIAL_NAV, view: 'tools', profileOpen: true, openChip: 'flow', settingsSection: 'about', supportTarget: 'contact' };
    expect(navigate(open, 'settings', [])).toEqual({ ...INITIAL_NAV, view: 'settings' });
    expect(navigate(open, 'tools', []).toolsReset).toBe(1);
    expect(navigate(open, 'hr-tab', ['hr-tab']).view).toBe('hr-tab');
    expect(navigate(open, 'hr-tab', []).view).toBe('home');
    expect(navigate(open, 'nonsense', []).view).toBe('home');
  });

  it('starts on Help & support from the address', () => {
    expect(initialNav('#support')).toMatchObject({ view: 'support', supportTarget: null });
    expect(initialNav('#support/service%20status')).toMatchObject({ view: 'support', supportTarget: 'service status' });
    expect(initialNav('#elsewhere').view).toBe('home');
  });

  it.each([
    [{ profileOpen: true }, 'YOUR WORKSPACE', 'your profile.'],
    [{ view: 'tools', openChip: 'flow' }, 'YOUR TOOLS', 'Flow board'],
    [{ view: 'home' }, null, 'Acme Studio'],
    [{ view: 'tools' }, '3 ACTIVE CHIPS', 'chips.'],
    [{ view: 'settings' }, 'PERSONAL PREFERENCES', 'make it yours.'],
    [{ view: 'support' }, 'HELP & SUPPORT', 'how can we help?'],
    [{ view: 'hr-tab' }, 'ACME STUDIO', 'Flow board'],
  ])('header of %o', (nav, eyebrow, title) => {
    expect(headerText({ ...INITIAL_NAV, ...nav }, 'Acme Studio', 3, 'Flow board')).toEqual({ eyebrow, title });
  });
});
