// The host end of a chip frame's channel: every call from the frame goes on
// stamped with the frame's chip, whatever the frame sends; its channels and
// listeners are the host's and end with the frame.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from '../fake_bridge';
import { ChipFrameHost, mapChannels, stampedHeaders } from '../../src/plugin/chip_frame_host';
import type { FrameToHost, HostToFrame } from '../../src/chip_frame/frame_messages';

afterEach(() => vi.restoreAllMocks());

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
  it('stamps every call with the frame chip and keeps a stamp the frame sets from passing', () => {
    expect(stampedHeaders('tally', undefined)).toEqual({ 'x-novra-chip-frame': 'tally' });
    expect(stampedHeaders('tally', { 'X-Novra-Chip-Frame': 'ledger', 'x-name': 'a' }))
      .toEqual({ 'x-name': 'a', 'x-novra-chip-frame': 'tally' });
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

    send({ kind: 'export', what: 'action', name: 'add' });
    send({ kind: 'listen', listenId: 2, event: 'pluginsChanged' });
    send({ kind: 'openChannel', channelId: 5 });
    await until(() => bridge.listenerCount('pluginsChanged') === 1 && bridge.openChannels() === 1);
    bridge.emit('pluginsChanged', { n: 1 });
    await until(() => received.some((m) => m.kind === 'event'));
    expect(received.find((m) => m.kind === 'event')).toEqual({ kind: 'event', listenId: 2,
      message: { event: 'pluginsChanged', payload: { n: 1 } } });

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
    expect(bridge.listenerCount('pluginsChanged')).toBe(0);
    expect(bridge.openChannels()).toBe(0);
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

  it('asks for a chip step-up code in its own page and answers the frame', async () => {
    installBridge();
    vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('export default {}'));
    const { frame, received, send } = fakeFrame();
    const events = { module: vi.fn(), failed: vi.fn() };
    const host = new ChipFrameHost(frame, { id: 'tally', version: '1.0.0', manifest: { id: 'tally' },
      url: 'novra-plugin://localhost/tally/1.0.0/ui.js' }, events);
    await until(() => received.some((m) => m.kind === 'init'));

    send({ kind: 'step-up', id: 4, error: null });
    // The prompt is the host page's own, not the frame's.
    await until(() => document.body.textContent?.includes('Enter the code from your authenticator app') ?? false);
    const cancel = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Cancel')!;
    cancel.click();
    await until(() => received.some((m) => m.kind === 'step-up-answer'));
    expect(received.find((m) => m.kind === 'step-up-answer')).toEqual({ kind: 'step-up-answer', id: 4, code: null });

    host.close();
  });
});
