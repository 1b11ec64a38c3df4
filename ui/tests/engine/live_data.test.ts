import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LiveDataRegistry, type LiveState } from '../../src/engine/live_data';
import { registerDomains } from '../../src/engine/live_domains';
import { deferred, type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

describe('live data', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge();
  });
  afterEach(removeBridge);

  it('keeps the last started fetch when answers arrive in reverse order', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    bridge.on('get_settings', () => answers[n++]!.promise);
    const r = registerDomains(new LiveDataRegistry());
    const seen: LiveState<unknown>[] = [];
    r.subscribe('settings', (s) => seen.push(s));
    const second = r.refresh('settings');
    expect(bridge.callsOf('get_settings')).toHaveLength(2);
    answers[1]!.resolve({ launchAtLogin: true, n: 2 });
    await second;
    answers[0]!.resolve({ launchAtLogin: false, n: 1 });
    await settle();
    expect(r.getState('settings')).toEqual({ data: { launchAtLogin: true, n: 2 }, live: true, status: 'live', error: null });
    expect(seen.map((s) => s.status)).toEqual(['loading', 'loading', 'live']);
  });

  it('keeps the data on a failed fetch and marks the error; a late failure of an older fetch is dropped', async () => {
    const answers = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    bridge.on('get_modules_state', () => answers[n++]!.promise);
    const r = registerDomains(new LiveDataRegistry());
    r.subscribe('modules', () => {});
    answers[0]!.resolve({ active: ['flow'], source: 'server', updatedAt: 5 });
    await settle();
    const stale = r.refresh('modules');
    const fresh = r.refresh('modules');
    answers[2]!.reject({ code: 'busy', message: 'store locked' });
    await fresh;
    answers[1]!.resolve({ active: ['old'], source: 'server', updatedAt: 1 });
    await stale;
    expect(r.getState('modules')).toEqual({
      data: { active: ['flow'], source: 'server', updatedAt: 5 }, live: true, status: 'error', error: 'store locked',
    });
  });

  it('replaces settings and modules from events without fetching; storeChanged fetches only watching domains', async () => {
    bridge.on('get_settings', () => ({ launchAtLogin: false })).on('get_modules_state', () => ({ active: [], source: 'local', updatedAt: 0 }));
    bridge.on('plugins_list_installed', () => ({ v: 1 }));
    const r = registerDomains(new LiveDataRegistry());
    r.register('watched', { fetch: () => bridge.invoke('plugins_list_installed') as Promise<unknown>, mock: null, watch: ['artistVault'] });
    r.subscribe('settings', () => {});
    r.subscribe('modules', () => {});
    await settle();
    const before = bridge.calls.length;
    bridge.emit('engine-event', { type: 'settingsChanged', settings: { launchAtLogin: true } });
    bridge.emit('engine-event', { type: 'modulesChanged', state: { active: ['hr'], source: 'server', updatedAt: 9 } });
    bridge.emit('engine-event', { type: 'storeChanged', store: 'artistVault' });
    await settle();
    expect(bridge.calls.length).toBe(before);
    expect(r.getState('settings').data).toEqual({ launchAtLogin: true });
    expect(r.getState('modules').data).toEqual({ active: ['hr'], source: 'server', updatedAt: 9 });
    r.subscribe('watched', () => {});
    await settle();
    bridge.emit('engine-event', { type: 'storeChanged', store: 'knowledge' });
    bridge.emit('engine-event', { type: 'storeChanged', store: 'artistVault' });
    await settle();
    expect(bridge.callsOf('plugins_list_installed')).toHaveLength(2);
  });

  it('installs one event handler per page however many domains subscribe', () => {
    bridge.on('get_settings', () => ({})).on('get_modules_state', () => ({}));
    const r = registerDomains(new LiveDataRegistry());
    r.subscribe('settings', () => {});
    r.subscribe('modules', () => {});
    r.subscribe('settings', () => {});
    expect(bridge.listenerCount('engine-event')).toBe(1);
    expect(bridge.callsOf('get_settings')).toHaveLength(1);
  });

  it('names the missing domain, and outside the shell keeps the mock values', async () => {
    removeBridge();
    const r = registerDomains(new LiveDataRegistry());
    expect(() => r.getState('vault')).toThrow('data domain not registered: vault');
    r.subscribe('settings', () => {});
    await r.refresh('settings');
    expect(r.getState('settings')).toEqual({ data: { launchAtLogin: false }, live: false, status: 'mock', error: null });
    r.mutateLocal<{ launchAtLogin: boolean }>('settings', (d) => ({ ...d, launchAtLogin: true }));
    expect(r.getState('settings')).toMatchObject({ data: { launchAtLogin: true }, status: 'mock' });
  });
});
