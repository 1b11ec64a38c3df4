import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { CloudSession, cloudSession, type Company } from '../../src/session/cloud_session';
import { accountState, reloadAccountState } from '../../src/session/account_state';
import { startupGate } from '../../src/shell/gate';
import { deferred, type FakeBridge, installBridge, removeBridge } from '../fake_bridge';

const co = (id: string): Company => ({ org_id: id, name: id.toUpperCase(), role: 'member' });

function session(companies: Company[] | (() => Promise<unknown>)) {
  const calls: [string, Record<string, unknown>][] = [];
  const s = new CloudSession({
    rpc: async (name, args) => {
      calls.push([name, args]);
      if (name !== 'my_companies') return null;
      return typeof companies === 'function' ? companies() : companies;
    },
  });
  return { s, calls };
}

afterEach(() => localStorage.clear());

describe('the active company', () => {
  const cases: { name: string; list: string[]; remembered?: string; fresh?: boolean; want: string | null }[] = [
    { name: 'the only company', list: ['a'], want: 'a' },
    { name: 'two companies and nothing remembered', list: ['a', 'b'], want: null },
    { name: 'the remembered one of two', list: ['a', 'b'], remembered: 'b', want: 'b' },
    { name: 'a remembered company the user left', list: ['a'], remembered: 'gone', want: null },
    { name: 'a fresh sign-in does not reuse the remembered one', list: ['a', 'b'], remembered: 'b', fresh: true, want: null },
    { name: 'no company', list: [], want: null },
  ];
  it.each(cases)('$name', async (c) => {
    if (c.remembered) localStorage.setItem('novra.cloud.org.u1', c.remembered);
    const { s, calls } = session(c.list.map(co));
    if (c.fresh) {
      installBridge().on('cloud_verify_code', () => ({ signedIn: true, userId: 'u1', email: 'e' }));
      await s.verifyCode('e', '123456');
      removeBridge();
    } else {
      await s.apply({ signedIn: true, userId: 'u1', email: 'e' });
    }
    const st = s.state.get();
    expect(st.companies?.map((x) => x.org_id)).toEqual(c.list);
    expect(st.activeOrgId).toBe(c.want);
    const activated = calls.filter(([n]) => n === 'set_active_org').map(([, a]) => a.p_org);
    expect(activated).toEqual(c.want ? [c.want] : []);
  });

  it('keeps the companies when loading them fails, and clears everything on sign-out', async () => {
    let fail = false;
    const { s } = session(async () => {
      if (fail) throw { code: 'internal', message: 'cloud:network: offline' };
      return [co('a')];
    });
    await s.apply({ signedIn: true, userId: 'u1' });
    fail = true;
    await s.loadCompanies();
    expect(s.state.get()).toMatchObject({ activeOrgId: 'a', loadError: 'cloud:network: offline' });
    expect(s.state.get().companies).toHaveLength(1);
    await s.apply({ signedIn: false });
    expect(s.state.get()).toMatchObject({ status: 'signedOut', userId: null, companies: null, activeOrgId: null });
  });

  it('drops a company list that arrives after another user signed in', async () => {
    const first = deferred<unknown>();
    let n = 0;
    const { s } = session(() => (n++ === 0 ? first.promise : Promise.resolve([co('b')])));
    const stale = s.apply({ signedIn: true, userId: 'u1' });
    await s.apply({ signedIn: true, userId: 'u2' });
    first.resolve([co('a')]);
    await stale;
    expect(s.state.get()).toMatchObject({ userId: 'u2', activeOrgId: 'b' });
  });
});

describe('finishing the company setup', () => {
  // The gate as the app asks it, from the session's state.
  const overlay = (s: CloudSession) => {
    const cloud = s.state.get();
    const active = s.activeCompany();
    return startupGate({
      preview: false, teamSignedIn: false, mustChangePassword: false, onboarded: true, cloud,
      activeRole: active?.role ?? null, setupCompleted: active?.setup_completed !== false,
    }).overlay;
  };
  it.each([
    ['a first setup', null],
    ['a reopened step', 'teams'],
  ])('closes the setup after %s even while the company list still says it is not set up', async (_name, reopenStep) => {
    let answer: Company[] = [{ ...co('a'), role: 'owner', setup_completed: false }, { ...co('b'), role: 'owner', setup_completed: false }];
    const { s } = session(async () => answer);
    localStorage.setItem('novra.cloud.org.u1', 'a');
    await s.apply({ signedIn: true, userId: 'u1', email: 'e' });
    s.state.set({ ...s.state.get(), reopenStep });
    expect(overlay(s)).toBe('companySetup');
    s.setupFinished();
    expect(s.state.get()).toMatchObject({ reopenStep: null, setupDeferred: false });
    expect(overlay(s)).toBe('none');
    expect(s.state.get().companies?.map((c) => c.setup_completed)).toEqual([true, false]);
    // A list that says so later keeps it closed.
    answer = [{ ...co('a'), role: 'owner', setup_completed: true }, { ...co('b'), role: 'owner', setup_completed: false }];
    await s.loadCompanies();
    expect(overlay(s)).toBe('none');
  });
});

describe('the account state', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge();
  });
  afterEach(async () => {
    await cloudSession.apply({ signedIn: false });
    removeBridge();
  });

  it('reads whether the user is blocked in the active company', async () => {
    bridge.on('cloud_rpc', (args) => {
      const { name, args: a } = args as { name: string; args: Record<string, unknown> };
      if (name === 'my_companies') return [co('a')];
      if (name === 'my_account_state') return { userBlocked: a.p_org === 'a', supportEmail: 'help@a.test' };
      return null;
    });
    await cloudSession.apply({ signedIn: true, userId: 'u9' });
    await reloadAccountState();
    expect(accountState.get()).toEqual({ userId: 'u9', orgId: 'a', userBlocked: true, supportEmail: 'help@a.test', error: null });
    await cloudSession.apply({ signedIn: false });
    await reloadAccountState();
    expect(accountState.get().userBlocked).toBe(false);
  });
});
