import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { FirstRun, FIRST_RUN_STEPS } from '../../src/screens/FirstRun';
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

  it('walks through the steps to ALL SET and marks the user onboarded at the end', () => {
    render(<FirstRun passwordOnly={false} />);
    for (let i = 1; i < FIRST_RUN_STEPS.length; i++) {
      expect(screen.getByRole('heading').textContent).toBe(FIRST_RUN_STEPS[i]);
      act(() => screen.getByRole('button', { name: 'Next' }).click());
    }
    expect(screen.getByText('ALL SET')).toBeTruthy();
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

  it('saves a skipped step, and "Finish later" postpones the setup', async () => {
    render(<CompanySetup orgId="o1" startAt="teams" />);
    expect(screen.getByRole('heading').textContent).toBe('Your teams');
    await act(async () => {
      screen.getByRole('button', { name: 'Skip for now' }).click();
      await settle();
    });
    expect(bridge.callsOf('cloud_rpc').map((c) => c.args)).toEqual([
      { name: 'save_setup_step', args: { p_org: 'o1', p_step: 'teams', p_skipped: true } },
    ]);
    expect(screen.getByRole('heading').textContent).toBe('Choose your chips');
    act(() => screen.getByRole('button', { name: 'Finish later' }).click());
    expect(cloudSession.state.get().setupDeferred).toBe(true);
  });
});
