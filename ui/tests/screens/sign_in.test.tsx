import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { SignIn } from '../../src/screens/SignIn';
import { installBridge, removeBridge } from '../fake_bridge';

beforeEach(() => {
  installBridge();
  localStorage.setItem('novra.server.url', 'https://team.test');
});
afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
  vi.unstubAllGlobals();
});

it('holds the team-server sign-in after three refusals', async () => {
  const fetch = vi.fn(async () => new Response(JSON.stringify({ error: 'invalid credentials' }), { status: 401 }));
  vi.stubGlobal('fetch', fetch);
  render(<SignIn />);
  act(() => screen.getByRole('tab', { name: 'Company server' }).click());
  fireEvent.change(screen.getByLabelText('Work email'), { target: { value: 'ana@acme.test' } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'nope' } });
  const button = () => screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement;
  const submit = async () => {
    await act(async () => {
      fireEvent.submit(button().closest('form')!);
      await new Promise((r) => setTimeout(r, 0));
    });
  };
  await submit();
  expect(screen.getByRole('alert').textContent).toBe('That email or password is not right. 2 attempts left.');
  await submit();
  expect(screen.getByRole('alert').textContent).toBe('That email or password is not right. 1 attempt left.');
  await submit();
  expect(screen.getByRole('alert').textContent).toMatch(/^Too many attempts\. Try again in (5:00|4:59)\.$/);
  expect(button().disabled).toBe(true);
  await submit();
  // The form also asks the server about itself; three sign-ins went out.
  const logins = (fetch.mock.calls as unknown as [string, RequestInit][]).filter(([u]) => u.endsWith('/v1/auth/login'));
  expect(logins).toHaveLength(3);
  const [url, init] = logins[0]!;
  expect(url).toBe('https://team.test/v1/auth/login');
  expect(JSON.parse(String(init.body))).toEqual({ username: 'ana@acme.test', password: 'nope', keepSignedIn: true });
});

// A fake team server: `needsSetup` in its health answer, a domain in its
// public settings, and a register and login that answer a session.
function teamServer(opts: { needsSetup: boolean; domain: string }) {
  const calls: { url: string; body: unknown }[] = [];
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    calls.push({ url, body: init?.body ? JSON.parse(String(init.body)) : null });
    const json = (v: unknown, status = 200) => new Response(JSON.stringify(v), { status });
    if (url.endsWith('/v1/health')) return json({ status: 'ok', needsSetup: opts.needsSetup });
    if (url.endsWith('/v1/settings/public')) return json({ sessionTimeoutMins: 720, approvedEmailDomain: opts.domain });
    if (url.endsWith('/v1/auth/register') || url.endsWith('/v1/auth/login')) {
      return json({ token: 'tok-first', username: 'boss@acme.test', role: 'admin', mustChangePassword: false });
    }
    return json({ error: 'not found' }, 404);
  });
  vi.stubGlobal('fetch', fetch);
  return calls;
}

async function openServerForm(): Promise<void> {
  render(<SignIn />);
  act(() => screen.getByRole('tab', { name: 'Company server' }).click());
  // the form asks the server a moment after the address settles
  await act(async () => {
    await new Promise((r) => setTimeout(r, 350));
  });
}

async function submitForm(name: string): Promise<void> {
  await act(async () => {
    fireEvent.submit(screen.getByRole('button', { name }).closest('form')!);
    await new Promise((r) => setTimeout(r, 0));
  });
}

it.each([
  { name: 'another domain', email: 'ana@other.test', refused: true },
  { name: 'a domain that only ends like it', email: 'ana@notacme.test', refused: true },
  { name: 'the approved domain in capitals', email: 'Ana@ACME.test', refused: false },
])('the domain rule of a restricted server: $name', async (c) => {
  const calls = teamServer({ needsSetup: false, domain: '@acme.test' });
  await openServerForm();
  fireEvent.change(screen.getByLabelText('Work email'), { target: { value: c.email } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw-123456' } });
  await submitForm('Sign in');
  const logins = calls.filter((x) => x.url.endsWith('/v1/auth/login'));
  if (c.refused) {
    expect(screen.getByRole('alert').textContent).toBe('Only @acme.test accounts are approved.');
    expect(logins).toHaveLength(0);
  } else {
    expect(logins).toHaveLength(1);
    expect(localStorage.getItem('novra.server.token')).toBe('tok-first');
  }
});

it('creates the first account of a server that has none', async () => {
  const calls = teamServer({ needsSetup: true, domain: '' });
  await openServerForm();
  expect(screen.getByRole('heading').textContent).toBe('First run — create the first account (becomes the team admin)');
  fireEvent.change(screen.getByLabelText('Display name'), { target: { value: ' Boss ' } });
  fireEvent.change(screen.getByLabelText('Work email'), { target: { value: 'boss@acme.test' } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw-123456' } });
  await submitForm('Create account');
  const reg = calls.filter((x) => x.url === 'https://team.test/v1/auth/register');
  expect(reg.map((x) => x.body)).toEqual([{ username: 'boss@acme.test', password: 'pw-123456', displayName: 'Boss' }]);
  expect(calls.some((x) => x.url.endsWith('/v1/auth/login'))).toBe(false);
  expect(['token', 'user', 'role', 'keep'].map((k) => localStorage.getItem(`novra.server.${k}`)))
    .toEqual(['tok-first', 'boss@acme.test', 'admin', '1']);
});
