import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { checkForUpdate, updateState } from '../../src/updates/update_state';
import { announceUpdates } from '../../src/hub/update_announce';
import { toasts } from '../../src/hub/Toasts';
import { type FakeBridge, installBridge, removeBridge } from '../fake_bridge';

let bridge: FakeBridge;
const reset = () => updateState.set({
  phase: 'idle', available: null, progress: null, error: null, installError: null, lastCheckedMs: null, deferredThisRun: false,
});
beforeEach(() => {
  bridge = installBridge();
  reset();
});
afterEach(() => {
  removeBridge();
  localStorage.clear();
  document.body.replaceChildren();
});

describe('update checks', () => {
  it('reads no answer as up to date and stores the time of the check', async () => {
    bridge.on('app_update_check', () => null);
    await checkForUpdate(true);
    expect(updateState.get().phase).toBe('upToDate');
    expect(Number(localStorage.getItem('novra.appUpdate.lastChecked'))).toBeGreaterThan(0);
    expect(bridge.callsOf('app_update_download')).toEqual([]);
  });

  it('downloads an offered update at once, following its progress, and is then ready', async () => {
    bridge.on('app_update_check', () => ({ version: '1.4.0', currentVersion: '1.3.2', notes: 'n' }));
    const seen: unknown[] = [];
    const stop = updateState.subscribe(() => seen.push(updateState.get().progress));
    bridge.on('app_update_download', () => {
      bridge.emit('appUpdateProgress', { downloaded: 5, total: 10 });
      return null;
    });
    await checkForUpdate(true);
    stop();
    expect(updateState.get()).toMatchObject({ phase: 'ready', available: { version: '1.4.0', currentVersion: '1.3.2' } });
    expect(seen).toContainEqual({ downloaded: 5, total: 10 });
    expect(bridge.listenerCount('appUpdateProgress')).toBe(0);
  });

  it.each([
    ['a silent check', true, 'idle', null],
    ['a check the user asked for', false, 'error', 'Couldn’t check for updates: feed unreachable'],
  ])('after a failure, %s shows %s', async (_n, silent, phase, error) => {
    bridge.on('app_update_check', () => Promise.reject('feed unreachable'));
    await checkForUpdate(silent);
    expect(updateState.get()).toMatchObject({ phase, error });
  });

  it('keeps a ready update when a later check fails, and announces each version once', async () => {
    document.body.append(document.createElement('div'));
    const stop = announceUpdates();
    let offer = '1.4.0';
    bridge.on('app_update_check', () => ({ version: offer, currentVersion: '1.3.2', notes: '' })).on('app_update_download', () => null);
    await checkForUpdate(true);
    await checkForUpdate(true);
    bridge.on('app_update_check', () => Promise.reject('offline'));
    await checkForUpdate(false);
    expect(updateState.get().phase).toBe('ready');
    bridge.on('app_update_check', () => ({ version: offer, currentVersion: '1.3.2', notes: '' }));
    offer = '1.5.0';
    await checkForUpdate(true);
    expect(updateState.get().available?.version).toBe('1.5.0');
    expect(bridge.callsOf('app_update_download')).toHaveLength(2);
    expect(toasts.get().map((t) => t.text)).toEqual([
      'Novra 1.4.0 downloaded — restart to install', 'Novra 1.5.0 downloaded — restart to install',
    ]);
    stop();
  });
});
