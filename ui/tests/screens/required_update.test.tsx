import { afterEach, beforeEach, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { RequiredUpdate } from '../../src/screens/RequiredUpdate';
import { installUpdate, updateBlocksHub, updateState } from '../../src/updates/update_state';
import { type FakeBridge, installBridge, removeBridge } from '../fake_bridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
  updateState.set({
    phase: 'ready', available: { version: '1.4.0', currentVersion: '1.3.2', notes: '' }, progress: null,
    error: null, installError: null, lastCheckedMs: null, deferredThisRun: false,
  });
});
afterEach(() => {
  cleanup();
  removeBridge();
});

it('offers Retry and going on without the update after a failed install', async () => {
  bridge.on('app_update_install_restart', () => Promise.reject('signature check failed'));
  render(<RequiredUpdate />);
  expect(screen.getByText('UPDATE REQUIRED')).toBeTruthy();
  expect(screen.getByRole('heading').textContent).toBe('Novra 1.4.0 is ready');
  expect(screen.getByText('1.3.2 → 1.4.0')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Continue without updating' })).toBeNull();
  await act(() => installUpdate());
  expect(screen.getByRole('alert').textContent).toBe('The update didn’t install. signature check failed');
  expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  expect(updateBlocksHub(updateState.get())).toBe(true);
  act(() => screen.getByRole('button', { name: 'Continue without updating' }).click());
  expect(updateBlocksHub(updateState.get())).toBe(false);
  expect(updateState.get().phase).toBe('ready');
});

it('names a failure that says nothing', async () => {
  bridge.on('app_update_install_restart', () => Promise.reject(''));
  render(<RequiredUpdate />);
  await act(() => installUpdate());
  expect(screen.getByRole('alert').textContent).toBe('The update didn’t install. the installer stopped without saying why');
});

it('shows installing while the installer runs', async () => {
  bridge.on('app_update_install_restart', () => new Promise(() => {}));
  render(<RequiredUpdate />);
  act(() => void installUpdate());
  expect(screen.getByText('Installing the update — the app will restart in a moment.')).toBeTruthy();
  expect((screen.getByRole('button', { name: 'Updating…' }) as HTMLButtonElement).disabled).toBe(true);
});
