import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildSdk, installNovraSdk } from '../../src/plugin/sdk';
import { ChipRoutes } from '../../src/plugin/chip_routes';
import { SessionStore } from '../../src/plugin/sdk/session_store';
import { queryStore, storeState } from '../../src/plugin/sdk/data_store';
import { cloudSession, SIGNED_OUT } from '../../src/session/cloud_session';
import { setCompanyStorage } from '../../src/server/team_client';
import { type FakeBridge, installBridge, removeBridge } from '../fake_bridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});
afterEach(() => {
  removeBridge();
  localStorage.clear();
  cloudSession.state.set({ ...SIGNED_OUT });
  vi.useRealTimers();
});

const cloudMode = () => cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u1', activeOrgId: 'org-1', companies: [{ org_id: 'org-1', name: 'Acme' }] });

describe('the NovraSDK global', () => {
  it('hands out the page\u2019s own React and keeps a host placed there before', () => {
    const sdk = buildSdk();
    expect(typeof sdk.react.createElement).toBe('function');
    expect(typeof sdk.reactDomClient.createRoot).toBe('function');
    expect(typeof sdk.reactJsxRuntime.jsx).toBe('function');
    const mock = { mock: true } as unknown as typeof globalThis.NovraSDK;
    globalThis.NovraSDK = mock;
    installNovraSdk({ toast: () => {} });
    expect(globalThis.NovraSDK).toBe(mock);
    globalThis.NovraSDK = undefined;
    installNovraSdk({ toast: () => {} });
    expect((globalThis.NovraSDK as { ui: { kitVersion: number } } | undefined)?.ui.kitVersion).toBe(2);
  });

  it('answers the domain and mfa versions itself and asks the program for others', async () => {
    // The bridge refuses a call the program's table would refuse.
    bridge.on('caps_version', () => 5);
    const { caps } = buildSdk();
    expect(await caps.version('domain')).toBe(2);
    expect(await caps.version('mfa')).toBe(1);
    expect(await caps.version('files')).toBe(5);
    expect(bridge.callsOf('caps_version').map((c) => c.args)).toEqual([{ ns: 'files' }]);
  });

  it('hands a chip\u2019s requests over as the `req` the program reads', async () => {
    bridge.on('caps_notify_send', () => null).on('caps_window_open', () => null);
    const { caps } = buildSdk();
    await caps.notify.send('demo', { title: 't', body: 'b', actionSurface: 'boards/1' });
    await caps.window.open('demo', { surface: 'board', width: 640 });
    expect(bridge.callsOf('caps_notify_send')[0]!.args).toEqual({
      pluginId: 'demo', req: { title: 't', body: 'b', actionSurface: 'boards/1' },
    });
    expect(bridge.callsOf('caps_window_open')[0]!.args).toEqual({ pluginId: 'demo', req: { surface: 'board', width: 640 } });
  });

  it('names the active cloud company as the `cloudOrg` of server-file calls', async () => {
    bridge.on('caps_files_upload_asset_to_server', () => ({ ok: true })).on('caps_files_download_server_file', () => ({ ok: true }));
    const { caps } = buildSdk();
    await caps.files.uploadAssetToServer('vault', { assetId: 'a1', coll: 'assets', fileId: 'f1', opts: {} });
    cloudMode();
    await caps.files.downloadServerFile('vault', { coll: 'assets', fileId: 'f1' });
    expect(bridge.calls.map((c) => c.args)).toEqual([
      { pluginId: 'vault', assetId: 'a1', coll: 'assets', fileId: 'f1', opts: {}, cloudOrg: null },
      { pluginId: 'vault', coll: 'assets', fileId: 'f1', cloudOrg: 'org-1' },
    ]);
  });

  it('shows the kit\u2019s toasts through the port the page provides', () => {
    const shown: string[] = [];
    globalThis.NovraSDK = undefined;
    installNovraSdk({ toast: (text) => shown.push(text) });
    (globalThis.NovraSDK as { ui: { toast: (text: string) => void } } | undefined)?.ui.toast('Saved');
    expect(shown).toEqual(['Saved']);
    globalThis.NovraSDK = undefined;
  });

  it('names the chip in every capability call', async () => {
    bridge.on('caps_data_get', () => ({ ok: 1 }));
    await buildSdk().caps.data.get('demo', { collection: 'notes', id: 'n1' });
    expect(bridge.callsOf('caps_data_get')[0]!.args).toEqual({ collection: 'notes', id: 'n1', pluginId: 'demo' });
  });

  it('offers ingest in cloud mode only with a company file server session', () => {
    const { caps } = buildSdk();
    expect(typeof caps.files.ingestStart).toBe('function');
    cloudMode();
    expect(caps.files.ingestStart).toBeUndefined();
    localStorage.setItem('novra.storage.session', JSON.stringify({ org: 'org-1', url: 'https://files.acme', token: 't', username: 'ana' }));
    expect(typeof caps.files.ingestStart).toBe('function');
  });

  it.each([
    [{ title: 't', actionSurface: 'boards/1' }, null],
    [{ title: 't', target: { kind: 'core', surface: 'settings', route: 'vpn' } }, null],
    [{ title: 't', target: { kind: 'chip', chipId: 'other' } }, 'notify.send: a chip may only target itself or a core surface'],
    [{ title: 't', target: { kind: 'url', url: 'https://x.example' } }, 'notify.send: a chip may only target itself or a core surface'],
    [{ title: 't', target: { kind: 'core', surface: 'billing' } }, 'notify.send: invalid target'],
    [{ title: 't', actionSurface: 'x'.repeat(501) }, 'notify.send: invalid target'],
  ])('notify.send %j', async (request, error) => {
    bridge.on('caps_notify_send', () => null);
    const p = buildSdk().caps.notify.send('demo', request);
    if (error) {
      await expect(p).rejects.toThrow(error);
      expect(bridge.callsOf('caps_notify_send')).toEqual([]);
    } else {
      await p;
      expect(bridge.callsOf('caps_notify_send')[0]!.args).toMatchObject({ pluginId: 'demo', req: { title: 't' } });
    }
  });

  it('keeps chip data with the company only in cloud mode, with painter-bridge following the vault', () => {
    setCompanyStorage('vault', true);
    const { caps } = buildSdk();
    expect(caps.storage.status('painter-bridge').state).toBe('none');
    cloudMode();
    expect(caps.storage.status('painter-bridge').state).toBe('not-paired');
    expect(caps.storage.serverId('painter-bridge')).toBeNull();
    expect(caps.storage.serverId('demo')).toBe('cloud:org-1');
    setCompanyStorage('vault', false);
  });

  it('fails the model calls as AI unavailable', async () => {
    const { caps } = buildSdk();
    expect(await caps.llm.available()).toBe(false);
    await expect(caps.llm.generate()).rejects.toMatchObject({ code: 'ai_unavailable', message: 'AI provider not configured', retryable: false });
  });
});

describe('chip routes and the hand-over store', () => {
  it('keeps a route for a chip without a handler until its first handler, on the next turn', async () => {
    vi.useFakeTimers();
    const store = new SessionStore();
    const routes = new ChipRoutes(store, () => Date.now());
    routes.deliver('demo', 'boards/7');
    expect(store.take('demo.actionSurface')).toBe('boards/7');
    routes.deliver('demo', 'boards/8');
    const got: string[] = [];
    routes.on('demo', (r) => got.push(r));
    expect(got).toEqual([]);
    expect(store.take('demo.actionSurface')).toBeUndefined();
    await vi.runAllTimersAsync();
    expect(got).toEqual(['boards/8']);
  });

  it('drops the remembered route when the chip got one less than 1500 ms before', () => {
    let t = 0;
    const routes = new ChipRoutes(new SessionStore(), () => t);
    const got: string[] = [];
    routes.on('demo', (r) => got.push(r));
    routes.deliver('demo', 'a');
    t = 1499;
    routes.offerRemembered('demo', 'remembered');
    t = 1500;
    routes.offerRemembered('demo', 'remembered');
    expect(got).toEqual(['a', 'remembered']);
  });

  it('tells the listeners of a key and the window when it is set', () => {
    const store = new SessionStore();
    const seen: unknown[] = [];
    const events: unknown[] = [];
    window.addEventListener('novra:session-set', (e) => events.push((e as CustomEvent).detail));
    const stop = store.on('k', (v) => seen.push(v));
    store.set('k', 1);
    stop();
    store.set('k', 2);
    expect(seen).toEqual([1]);
    expect(events).toEqual([{ key: 'k' }, { key: 'k' }]);
  });
});

describe('the chip data hook', () => {
  it('applies only the answer of the newest query', async () => {
    const answers: ((v: unknown) => void)[] = [];
    const query = () => new Promise<unknown>((r) => answers.push(r));
    const first = queryStore('demo', 'epochs', query);
    const second = queryStore('demo', 'epochs', query);
    answers[1]!(['new']);
    await second;
    answers[0]!(['old']);
    await first;
    expect(storeState('demo', 'epochs')).toEqual({ docs: ['new'], loading: false, error: null });
    await queryStore('demo', 'epochs', async () => { throw new Error('no'); });
    expect(storeState('demo', 'epochs')).toEqual({ docs: ['new'], loading: false, error: 'no' });
  });
});
