// The host end of a chip frame's channel: only what a chip may do goes on,
// stamped with the frame's chip whatever the frame sends; the frame hears
// only its chip's events, keeps only its chip's storage, and what needs the
// session is made by this page; its channels and listeners are the host's
// and end with the frame.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../fake_bridge';
import { ChipFrameHost, mapChannels } from '../../src/plugin/chip_frame_host';
import { frameCallRefusal, frameHeaders, frameHears } from '../../src/plugin/frame_channel';
import { chipStorageKey } from '../../src/plugin/chip_storage';
import { chipRoutes } from '../../src/plugin/chip_routes';
import type { FrameToHost, HostToFrame } from '../../src/chip_frame/frame_messages';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

// A frame stand-in: takes the hello's port and speaks on it as a frame would.
function fakeFrame() {
  let port: MessagePort | null = null;
  const received: HostToFrame[] = [];
  const frame = {
    contentWindow: {
      postMessage: (_m: unknown, _o: string, ports: MessagePort[]) => {
        port = ports[0]!;
        port.onmessage = (e: MessageEvent<HostToFrame>) => received.push(e.data);
      },
    },
  } as unknown as HTMLIFrameElement;
  const send = (m: FrameToHost) => port!.postMessage(m);
  return { frame, received, send };
}

const until = async (test: () => boolean) => {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((r) => setTimeout(r, 5));
  expect(test()).toBe(true);
};

describe('the host end of a chip frame', () => {
  it('stamps every call with the frame chip and lets only the headers its command reads pass', () => {
    expect(frameHeaders('tally', 'caps_data_get', undefined)).toEqual({ 'x-novra-chip-frame': 'tally' });
    expect(frameHeaders('tally', 'caps_data_get', { 'X-Novra-Chip-Frame': 'ledger', 'x-name': 'a', cookie: 'c' }))
      .toEqual({ 'x-novra-chip-frame': 'tally' });
    expect(frameHeaders('tally', 'cloud_upload_small', { 'X-Novra-Org': 'o', 'x-novra-upload-url': 'u' }))
      .toEqual({ 'x-novra-org': 'o', 'x-novra-chip-frame': 'tally' });
  });

  it('forwards the chip commands and the shell operations, and refuses everything else as a chip window is', () => {
    const chipPage = (c: string) => ({ code: 'permissionDenied', message: `command \`${c}\` is not available to chip pages` });
    const cases: [string, unknown][] = [
      ['caps_data_get', null],
      ['plugin_call', null],
      ['plugin:window|close', null],
      ['plugin:opener|open_url', null],
      ['update_settings', chipPage('update_settings')],
      ['local_data_sign_out_wipe', chipPage('local_data_sign_out_wipe')],
      ['set_server_session', chipPage('set_server_session')],
      ['app_bridge_reply', chipPage('app_bridge_reply')],
      ['chip_frame_key', chipPage('chip_frame_key')],
      ['no_such_command', chipPage('no_such_command')],
      ['toString', chipPage('toString')],
      ['plugin:event|listen', 'Command plugin:event|listen not allowed by ACL'],
      ['plugin:event|unlisten', 'Command plugin:event|unlisten not allowed by ACL'],
    ];
    for (const [command, refusal] of cases) expect([command, frameCallRefusal(command)]).toEqual([command, refusal]);
  });

  it('refuses a frame that announces a changed preference, which only the main page may', () => {
    const pref = { key: 'novra.metro.theme', value: 'light', origin: 'w1' };
    const cases: [string, unknown, unknown][] = [
      ['plugin:event|emit', { event: 'novra:pref-changed', payload: pref }, 'Command plugin:event|emit not allowed by ACL'],
      ['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'novra:pref-changed', payload: pref },
        'Command plugin:event|emit_to not allowed by ACL'],
      ['plugin:event|emit', { event: 'tally:hello', payload: 1 }, null],
      ['plugin:event|emit', null, null],
      ['plugin:window|set_title', { event: 'novra:pref-changed' }, null],
    ];
    for (const [command, args, refusal] of cases) {
      expect([command, args, frameCallRefusal(command, args)]).toEqual([command, args, refusal]);
    }
  });

  it('lets a frame hear only its chip own events', () => {
    const cases: [string, unknown, boolean, boolean][] = [
      ['engine-event', { type: 'pluginEvent', pluginId: 'tally', payload: { __novraBus: { topic: 't' } } }, false, true],
      ['engine-event', { type: 'pluginEvent', pluginId: 'ledger', payload: { __novraBus: { topic: 't' } } }, true, false],
      ['engine-event', { type: 'appBridgeRequest', requestId: 'r', op: 'invokeAction', payload: { chipId: 'tally' } }, false, true],
      ['engine-event', { type: 'appBridgeRequest', requestId: 'r', op: 'invokeAction', payload: { chipId: 'ledger' } }, false, false],
      ['engine-event', { type: 'settingsChanged', settings: {} }, true, false],
      ['engine-event', { type: 'cloudSessionChanged', session: {} }, true, false],
      ['engine-event', { type: 'openSurface', surface: 'settings' }, true, false],
      ['engine-event', { type: 'storeChanged', store: 'vault' }, true, false],
      ['engine-event', null, true, false],
      ['drag-drop', { type: 'drop', paths: ['/a'] }, true, true],
      ['drag-drop', { type: 'drop', paths: ['/a'] }, false, false],
      ['cloud-rt', { room: 'wb:1' }, true, false],
      ['net-status', {}, true, false],
    ];
    for (const [event, payload, shown, heard] of cases) {
      expect([event, payload, shown, frameHears('tally', event, payload, shown)]).toEqual([event, payload, shown, heard]);
    }
  });

  it('maps the frame channel ids to the host ones, and an unknown one to none', () => {
    const ids = new Map([[3, 41]]);
    expect(mapChannels({ a: { __novraChannel: 3 }, b: [{ __novraChannel: 9 }], c: 'x' }, ids))
      .toEqual({ a: { __novraChannel: 41 }, b: [{ __novraChannel: -1 }], c: 'x' });
  });

  it('hands the chip code to the frame and forwards its calls as the chip', async () => {
    const bridge = installBridge();
    bridge.on('caps_data_get', (args) => ({ got: args }));
    bridge.on('chip_frame_key', (args) => `key-of-${(args as { chipId: string }).chipId}`);
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default { Detail() {} }'));
    const { frame, received, send } = fakeFrame();
    const events = { module: vi.fn(), failed: vi.fn() };
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, events);
    await until(() => received.some((m) => m.kind === 'init'));
    const init = received.find((m) => m.kind === 'init');
    expect(init).toMatchObject({ chipId: 'tally', code: 'export default { Detail() {} }', engine: true,
      scheme: { base: 'novra-plugin://localhost', fileKey: 'key-of-tally' } });
    // The key is asked for by this page itself, for the frame's chip.
    expect(bridge.callsOf('chip_frame_key')).toMatchObject([{ args: { chipId: 'tally' }, headers: undefined }]);

    send({ kind: 'invoke', id: 7, command: 'caps_data_get', args: { pluginId: 'tally', collection: 'c', id: 'k' },
      headers: { 'x-novra-chip-frame': 'ledger' } });
    await until(() => received.some((m) => m.kind === 'reply'));
    expect(bridge.callsOf('caps_data_get')[0]!.headers).toEqual({ 'x-novra-chip-frame': 'tally' });
    expect(received.find((m) => m.kind === 'reply')).toEqual({ kind: 'reply', id: 7, ok: true,
      value: { got: { pluginId: 'tally', collection: 'c', id: 'k' } } });

    // A command a chip may not call never reaches the program.
    send({ kind: 'invoke', id: 8, command: 'update_settings', args: { settings: {} } });
    send({ kind: 'invoke', id: 9, command: 'plugin:event|listen', args: { event: 'engine-event', handler: 1 } });
    await until(() => received.filter((m) => m.kind === 'reply').length === 3);
    expect(received.filter((m) => m.kind === 'reply' && !m.ok).map((m) => (m as { error: unknown }).error)).toEqual([
      { code: 'permissionDenied', message: 'command `update_settings` is not available to chip pages' },
      'Command plugin:event|listen not allowed by ACL',
    ]);
    expect(bridge.calls.map((c) => c.command)).toEqual(['get_modules_state', 'chip_frame_key', 'caps_data_get']);

    send({ kind: 'export', what: 'action', name: 'add' });
    send({ kind: 'listen', listenId: 2, event: 'engine-event' });
    send({ kind: 'listen', listenId: 3, event: 'cloud-rt' });
    send({ kind: 'listen', listenId: 4, event: 'net-status' });
    send({ kind: 'openChannel', channelId: 5 });
    // One listener is the host's own (the chip switched on or off), one the frame's.
    await until(() => bridge.listenerCount('engine-event') === 2 && bridge.openChannels() === 1);
    expect([bridge.listenerCount('cloud-rt'), bridge.listenerCount('net-status')]).toEqual([0, 0]);
    bridge.emit('engine-event', { type: 'pluginEvent', pluginId: 'ledger', payload: { __novraBus: { topic: 'x' } } });
    bridge.emit('engine-event', { type: 'settingsChanged', settings: { serverUrl: 'x' } });
    bridge.emit('engine-event', { type: 'pluginEvent', pluginId: 'tally', payload: { n: 1 } });
    await until(() => received.some((m) => m.kind === 'event'));
    expect(received.filter((m) => m.kind === 'event')).toEqual([{ kind: 'event', listenId: 2,
      message: { event: 'engine-event', payload: { type: 'pluginEvent', pluginId: 'tally', payload: { n: 1 } } } }]);

    // An action the frame offers is the host registry's, for the frame's
    // chip (it was offered before the listen above, on the same channel).
    const { appBridge } = await import('../../src/engine/app_bridge');
    const asked = appBridge().handle({ requestId: 'r1', op: 'invokeAction', payload: { chipId: 'tally', action: 'add', args: { by: 2 } } });
    bridge.on('app_bridge_reply', () => null);
    await until(() => received.some((m) => m.kind === 'run'));
    expect(received.find((m) => m.kind === 'run')).toMatchObject({ step: 'action', name: 'add', args: { by: 2 } });
    const run = received.find((m) => m.kind === 'run') as { id: number };
    send({ kind: 'done', id: run.id, ok: true, value: { count: 2 } });
    await asked;
    expect(bridge.callsOf('app_bridge_reply')[0]!.args).toEqual({ requestId: 'r1', ok: { count: 2 }, error: null });

    host.close();
    expect(bridge.listenerCount('engine-event')).toBe(0);
    expect(bridge.openChannels()).toBe(0);
  });

  it('asks again for the key once the chip is switched on, and takes it back once it is off', async () => {
    const bridge = installBridge();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let on = false;
    let minted = 0;
    bridge.on('chip_frame_key', () => {
      if (!on) throw { code: 'moduleDisabled', message: "chip 'tally' is not switched on" };
      return `key-${++minted}`;
    });
    bridge.on('get_modules_state', () => ({ active: on ? ['tally'] : [], source: 'catalog', updatedAt: 1 }));
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default {}'));
    const { frame, received, send } = fakeFrame();
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => received.some((m) => m.kind === 'init'));
    expect(received.find((m) => m.kind === 'init')).toMatchObject({ scheme: { fileKey: null } });
    // Switched off at the start: the key is not asked for, only to be refused.
    expect(bridge.callsOf('chip_frame_key')).toEqual([]);
    const schemes = () => received.filter((m) => m.kind === 'scheme').map((m) => (m as { scheme: { fileKey: unknown } }).scheme.fileKey);

    const modules = (active: string[]) => bridge.emit('engine-event', { type: 'modulesChanged', state: { active, source: 'catalog' } });
    // Another chip switched on: not this frame's concern.
    modules(['ledger']);
    on = true;
    modules(['ledger', 'tally']);
    await until(() => schemes().length === 1);
    expect(schemes()).toEqual(['key-1']);
    // Already holding a key: no new one for every change.
    modules(['tally']);
    on = false;
    modules(['ledger']);
    await until(() => schemes().length === 2);
    expect(schemes()).toEqual(['key-1', null]);
    on = true;
    modules(['tally']);
    await until(() => schemes().length === 3);
    expect(schemes()).toEqual(['key-1', null, 'key-2']);
    expect(bridge.callsOf('chip_frame_key').map((c) => c.headers)).toEqual([undefined, undefined]);
    // A forged change from the frame's side is no engine event of the host's.
    send({ kind: 'listen', listenId: 1, event: 'engine-event' });
    host.close();
    modules([]);
    await new Promise((r) => setTimeout(r, 20));
    expect(schemes()).toEqual(['key-1', null, 'key-2']);
    expect(bridge.listenerCount('engine-event')).toBe(0);
  });

  it('starts the frame without a key when the program gives none', async () => {
    installBridge();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default {}'));
    const { frame, received } = fakeFrame();
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => received.some((m) => m.kind === 'init'));
    expect(received.find((m) => m.kind === 'init')).toMatchObject({ scheme: { base: 'novra-plugin://localhost', fileKey: null } });
    host.close();
  });

  it('hands the frame a route delivered before it existed, once', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(globalThis, 'fetch').mockImplementation(() => Promise.resolve(new Response('export default {}')));
    // A chip window delivers its starting route before its frame is made.
    chipRoutes.deliver('routed', 'ledger/7');
    const { frame, received } = fakeFrame();
    const host = new ChipFrameHost(frame, { id: 'routed', version: '1.0.0', manifest: { id: 'routed' },
      url: 'novra-plugin://localhost/routed/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => received.some((m) => m.kind === 'route'));
    expect(received.filter((m) => m.kind === 'route')).toEqual([{ kind: 'route', route: 'ledger/7' }]);
    host.close();
    // A frame made later does not get it again.
    const second = fakeFrame();
    const again = new ChipFrameHost(second.frame, { id: 'routed', version: '1.0.0', manifest: { id: 'routed' },
      url: 'novra-plugin://localhost/routed/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => second.received.some((m) => m.kind === 'init'));
    expect(second.received.filter((m) => m.kind === 'route')).toEqual([]);
    again.close();
  });

  it('gives a frame the addresses of its bound files with its key, and a page without one', async () => {
    const { buildCaps, setFrameSchemeAccess } = await import('../../src/plugin/sdk/caps');
    const caps = buildCaps();
    expect(caps.fsUrl('tally', 'my lib', 'a b/c#d.png')).toBe('novra-plugin://localhost/__fs__/tally/my%20lib/a%20b/c%23d.png');
    setFrameSchemeAccess({ base: 'http://127.0.0.1:4000/scheme/novra-plugin', fileKey: 'k/1' });
    try {
      expect(caps.fsUrl('tally', 'my lib', 'a b/c#d.png'))
        .toBe('http://127.0.0.1:4000/scheme/novra-plugin/__fs__/tally/my%20lib/a%20b/c%23d.png?frame=k%2F1');
      expect(caps.blobUrl('b1.png')).toBe('http://127.0.0.1:4000/scheme/novra-plugin/blob/b1.png');
    } finally {
      setFrameSchemeAccess(null);
    }
  });

  it('hands the frame its chip own storage, never the page one, and keeps what the frame writes', async () => {
    installBridge();
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default {}'));
    localStorage.setItem('novra.server.token', 'secret-token');
    localStorage.setItem(chipStorageKey('ledger'), JSON.stringify([['k', 'ledger-value']]));
    localStorage.setItem(chipStorageKey('tally'), JSON.stringify([['seen', '1']]));
    const { frame, received, send } = fakeFrame();
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => received.some((m) => m.kind === 'init'));
    const init = received.find((m) => m.kind === 'init') as Extract<HostToFrame, { kind: 'init' }>;
    expect(init.storage).toEqual([['seen', '1']]);
    expect(JSON.stringify(init)).not.toContain('secret-token');
    expect(init.view).toMatchObject({ teamSignedIn: true, mode: 'team' });

    send({ kind: 'storage', items: [['seen', '2'], ['x', 'y']] });
    await until(() => localStorage.getItem(chipStorageKey('tally')) === JSON.stringify([['seen', '2'], ['x', 'y']]));
    expect(localStorage.getItem(chipStorageKey('ledger'))).toBe(JSON.stringify([['k', 'ledger-value']]));
    expect(localStorage.getItem('novra.server.token')).toBe('secret-token');
    host.close();
  });

  it('makes the relayed team-server calls with the session, for the frame chip only', async () => {
    installBridge();
    localStorage.setItem('novra.server.url', 'https://team.example');
    localStorage.setItem('novra.server.token', 'secret-token');
    const asked: { url: string; auth: string | null }[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input, init) => {
      const url = String(input);
      if (url.endsWith('ui.js')) return new Response('export default {}');
      asked.push({ url, auth: new Headers(init?.headers).get('authorization') });
      return new Response(JSON.stringify([{ id: 'd1' }]), { headers: { 'content-type': 'application/json' } });
    });
    const { frame, received, send } = fakeFrame();
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, { module: vi.fn(), failed: vi.fn() });
    await until(() => received.some((m) => m.kind === 'init'));

    send({ kind: 'relay', id: 1, op: 'server.pluginData.list', args: ['tally', 'notes'] });
    send({ kind: 'relay', id: 2, op: 'server.pluginData.list', args: ['ledger', 'notes'] });
    send({ kind: 'relay', id: 3, op: 'server.admin.users', args: [] });
    send({ kind: 'relay', id: 4, op: 'toString', args: [] });
    await until(() => received.filter((m) => m.kind === 'relayed').length === 4);
    const answers = Object.fromEntries(received.filter((m) => m.kind === 'relayed').map((m) => [(m as { id: number }).id, m]));
    expect(answers[1]).toEqual({ kind: 'relayed', id: 1, ok: true, value: [{ id: 'd1' }] });
    expect(answers[2]).toMatchObject({ ok: false, error: { message: 'chip `tally` may not act for chip `ledger`' } });
    expect(answers[3]).toMatchObject({ ok: false, error: { message: 'the SDK offers chips no server.admin.users' } });
    expect(answers[4]).toMatchObject({ ok: false, error: { message: 'the SDK offers chips no toString' } });
    expect(asked).toEqual([{ url: 'https://team.example/v1/plugin-data/tally/notes', auth: 'Bearer secret-token' }]);
    expect(JSON.stringify(received)).not.toContain('secret-token');
    host.close();
  });

  it('makes the papers chip routes for the papers chip only, and only those', async () => {
    installBridge();
    localStorage.setItem('novra.server.url', 'https://team.example');
    localStorage.setItem('novra.server.token', 'secret-token');
    const asked: string[] = [];
    vi.spyOn(globalThis, 'fetch').mockImplementation(async (input) => {
      const url = String(input);
      if (url.endsWith('ui.js')) return new Response('export default {}');
      asked.push(url);
      return new Response(JSON.stringify({ cases: [] }), { headers: { 'content-type': 'application/json' } });
    });
    const start = (id: string) => {
      const f = fakeFrame();
      const host = new ChipFrameHost(f.frame, { id, version: '1.0.0', manifest: { id },
        url: `novra-plugin://localhost/${id}/1.0.0/ui.js` }, { module: vi.fn(), failed: vi.fn() });
      return { ...f, host };
    };
    const papers = start('papers');
    const tally = start('tally');
    await until(() => papers.received.some((m) => m.kind === 'init') && tally.received.some((m) => m.kind === 'init'));
    papers.send({ kind: 'relay', id: 1, op: 'server.papers.call', args: ['GET', '/v1/offboarding/cases'] });
    papers.send({ kind: 'relay', id: 2, op: 'server.papers.call', args: ['GET', '/v1/admin/users'] });
    papers.send({ kind: 'relay', id: 3, op: 'server.papers.call', args: ['GET', '/v1/offboarding/../admin/users'] });
    tally.send({ kind: 'relay', id: 4, op: 'server.papers.call', args: ['GET', '/v1/offboarding/cases'] });
    await until(() => papers.received.filter((m) => m.kind === 'relayed').length === 3
      && tally.received.some((m) => m.kind === 'relayed'));
    expect(papers.received.filter((m) => m.kind === 'relayed').map((m) => (m as { ok: boolean }).ok)).toEqual([true, false, false]);
    expect(tally.received.find((m) => m.kind === 'relayed')).toMatchObject({ ok: false,
      error: { message: 'the SDK offers chip `tally` no server.papers.call' } });
    expect(asked).toEqual(['https://team.example/v1/offboarding/cases']);
    papers.host.close();
    tally.host.close();
  });

  it('asks for a chip step-up code in its own page, naming the chip, and tells the frame only the outcome', async () => {
    installBridge();
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default {}'));
    const { frame, received, send } = fakeFrame();
    const events = { module: vi.fn(), failed: vi.fn() };
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally', name: 'Tally Sheet' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, events);
    await until(() => received.some((m) => m.kind === 'init'));

    send({ kind: 'relay', id: 4, op: 'mfa.stepUp', args: [] });
    send({ kind: 'relay', id: 5, op: 'mfa.stepUp', args: [] });
    // The prompt is the host page's own, not the frame's, and one at a time.
    await until(() => document.body.textContent?.includes('Tally Sheet asks you to confirm') ?? false);
    expect(document.querySelectorAll('.kit-step-up').length).toBe(1);
    const cancel = () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!.click();
    cancel();
    await until(() => received.some((m) => m.kind === 'relayed'));
    await until(() => document.querySelectorAll('.kit-step-up').length === 1);
    cancel();
    await until(() => received.filter((m) => m.kind === 'relayed').length === 2);
    expect(received.filter((m) => m.kind === 'relayed')).toEqual([
      { kind: 'relayed', id: 4, ok: true, value: false }, { kind: 'relayed', id: 5, ok: true, value: false }]);

    host.close();
  });
});
