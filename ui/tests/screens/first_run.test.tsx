import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { FirstRun } from '../../src/screens/FirstRun';
import { CompanySetup } from '../../src/screens/CompanySetup';
import { newPasswordProblem } from '../../src/session/password_rules';
import { refreshTeamSession } from '../../src/session/team_server';
import { cloudSession } from '../../src/session/cloud_session';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
  removeBridge();
});

it.each([
  ['given1', 'short', 'short', 'Use at least 6 characters.'],
  ['given1', 'given1', 'given1', 'Choose a password different from the one you were given.'],
  ['given1', 'mine-123', 'mine-124', 'The two passwords differ.'],
  ['given1', 'mine-123', 'mine-123', null],
])('a new password %s → %s', (issued, next, repeat, problem) => {
  expect(newPasswordProblem(issued, next, repeat)).toBe(problem);
});

describe('the first run', () => {
  beforeEach(() => {
    for (const [k, v] of Object.entries({
      'novra.server.url': 'https://team.test', 'novra.server.token': 'tok', 'novra.server.user': 'ana',
      'novra.server.lastAuth': String(Date.now()), 'novra.server.mustChangePw': '1',
    })) localStorage.setItem(k, v);
    refreshTeamSession();
  });

  it('in password-only mode changes the issued password and marks the user onboarded', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    render(<FirstRun passwordOnly />);
    expect(screen.getByRole('heading').textContent).toBe('Set your own password');
    fireEvent.change(screen.getByLabelText('Password you were given'), { target: { value: 'given1' } });
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'given1' } });
    fireEvent.change(screen.getByLabelText('New password again'), { target: { value: 'given1' } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save password' }).closest('form')!);
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toBe('Choose a password different from the one you were given.');
    expect(fetch).not.toHaveBeenCalled();
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'mine-123' } });
    fireEvent.change(screen.getByLabelText('New password again'), { target: { value: 'mine-123' } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save password' }).closest('form')!);
      await settle();
    });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('https://team.test/v1/me/password');
    expect(JSON.parse(String(init.body))).toEqual({ oldPassword: 'given1', newPassword: 'mine-123' });
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(localStorage.getItem('novra.server.mustChangePw')).toBe('0');
    expect(localStorage.getItem('novra.onboarded.ana')).toBe('1');
  });

  it('asks a new member whose password was issued for their own at the sign-in step, then goes on', async () => {
    const fetch = vi.fn(async (url: string) => new Response(url.endsWith('/v1/modules') ? '{"modules":[]}' : '{}', { status: 200 }));
    vi.stubGlobal('fetch', fetch);
    render(<FirstRun passwordOnly={false} />);
    await act(settle);
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Next' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Password you were given'), { target: { value: 'given1' } });
    fireEvent.change(screen.getByLabelText('New password'), { target: { value: 'mine-123' } });
    fireEvent.change(screen.getByLabelText('New password again'), { target: { value: 'mine-123' } });
    await act(async () => {
      fireEvent.submit(screen.getByRole('button', { name: 'Save and go on' }).closest('form')!);
      await settle();
    });
    expect(fetch.mock.calls.some(([url]) => String(url).endsWith('/v1/me/password'))).toBe(true);
    expect(screen.getByRole('heading', { name: 'Your info' })).toBeTruthy();
    expect(localStorage.getItem('novra.onboarded.ana')).toBeNull();
  });

  it('walks through the seven steps, writing only what changed, to ALL SET', async () => {
    localStorage.setItem('novra.server.mustChangePw', '0');
    refreshTeamSession();
    const fetch = vi.fn(async (url: string, init?: RequestInit) => {
      if (url.endsWith('/v1/me')) return new Response(JSON.stringify({ id: 'ana', username: 'ana', displayName: 'Ana' }), { status: 200 });
      if (url.endsWith('/v1/modules')) return new Response('{"modules":[]}', { status: 200 });
      return new Response(String(init?.body ?? '{}'), { status: 200 });
    });
    vi.stubGlobal('fetch', fetch);
    render(<FirstRun passwordOnly={false} />);
    await act(settle);
    const next = async () => act(async () => {
      screen.getByRole('button', { name: 'Next' }).click();
      await settle();
    });
    expect(screen.getByRole('heading').textContent).toBe('Sign in');
    await next();
    fireEvent.change(screen.getByLabelText('Job title'), { target: { value: 'Lighting artist' } });
    await next();
    await next(); // no photo
    fireEvent.change(screen.getByLabelText('Interests'), { target: { value: 'Hard surface' } });
    act(() => screen.getByRole('button', { name: 'Add' }).click());
    await next();
    await next(); // no learning goals
    fireEvent.change(screen.getByLabelText('Portfolio address'), { target: { value: 'ftp://x.example' } });
    await next();
    expect(screen.getByRole('alert').textContent).toBe('Use an address that starts with https://.');
    fireEvent.change(screen.getByLabelText('Portfolio address'), { target: { value: 'ana.example/work' } });
    await next();
    expect(screen.getByRole('heading').textContent).toBe('Chips');
    await next();
    expect(screen.getByText('ALL SET')).toBeTruthy();
    const puts = fetch.mock.calls.filter(([, init]) => (init as RequestInit | undefined)?.method === 'PUT')
      .map(([url, init]) => [url, JSON.parse(String((init as RequestInit).body))]);
    expect(puts).toEqual([
      ['https://team.test/v1/profiles/me', { title: 'Lighting artist' }],
      ['https://team.test/v1/profiles/me', { interests: ['Hard surface'] }],
      ['https://team.test/v1/profiles/me', { portfolioUrl: 'https://ana.example/work' }],
    ]);
    expect(localStorage.getItem('novra.onboarded.ana')).toBeNull();
    act(() => screen.getByRole('button', { name: 'Open Novra' }).click());
    expect(localStorage.getItem('novra.onboarded.ana')).toBe('1');
  });
});

describe('the company setup', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge().on('cloud_rpc', () => null);
  });

  it('resumes after the last saved step, saves a skipped one, and "Finish later" postpones the setup', async () => {
    bridge.on('cloud_rpc', (a) => {
      const { name } = a as { name: string };
      if (name === 'get_setup') return { step: 'about', done: ['welcome', 'company', 'about'], completed: false };
      if (name === 'get_company_profile') return { profile: {}, version: 0 };
      return null;
    });
    render(<CompanySetup orgId="o1" startAt={null} />);
    await act(settle);
    expect(screen.getByRole('heading').textContent).toBe('Your teams');
    await act(async () => {
      screen.getByRole('button', { name: 'Skip for now' }).click();
      await settle();
    });
    expect(bridge.callsOf('cloud_rpc').map((c) => c.args).filter((a) => (a as { name: string }).name.startsWith('save'))).toEqual([
      { name: 'save_setup_step', args: { p_org: 'o1', p_step: 'teams', p_skipped: true } },
    ]);
    expect(screen.getByRole('heading').textContent).toBe('Choose your chips');
    act(() => screen.getByRole('button', { name: 'Finish later' }).click());
    expect(cloudSession.state.get().setupDeferred).toBe(true);
  });

  it('refuses bad fields before calling and shows the cloud\'s refusal', async () => {
    bridge.on('cloud_rpc', (a) => {
      const { name } = a as { name: string };
      if (name === 'get_setup') return { step: 'chips', done: [], completed: false };
      if (name === 'add_domain') throw { code: 'invalidArgument', message: 'pg:23505: that domain belongs to another company' };
      return null;
    });
    render(<CompanySetup orgId="o1" startAt={null} />);
    await act(settle);
    expect(screen.getByRole('heading').textContent).toBe('Domain & joining');
    const cont = async () => act(async () => {
      screen.getByRole('button', { name: 'Continue' }).click();
      await settle();
    });
    fireEvent.change(screen.getByLabelText('E-mail domain'), { target: { value: 'gmail.com' } });
    await cont();
    expect(screen.getByRole('alert').textContent).toContain('public mail service');
    expect(bridge.callsOf('cloud_rpc').some((c) => (c.args as { name: string }).name === 'add_domain')).toBe(false);
    fireEvent.change(screen.getByLabelText('E-mail domain'), { target: { value: '@Taken.Example' } });
    await cont();
    expect(screen.getByRole('alert').textContent).toBe('That domain belongs to another company.');
    const add = bridge.callsOf('cloud_rpc').find((c) => (c.args as { name: string }).name === 'add_domain');
    expect(add?.args).toEqual({ name: 'add_domain', args: { p_org: 'o1', p_domain: 'taken.example', p_join_policy: 'invite_only' } });
    expect(screen.getByRole('heading').textContent).toBe('Domain & joining');
  });
});
