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
  expect(fetch).toHaveBeenCalledTimes(3);
  const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
  expect(url).toBe('https://team.test/v1/auth/login');
  expect(JSON.parse(String(init.body))).toEqual({ username: 'ana@acme.test', password: 'nope', keepSignedIn: true });
});
