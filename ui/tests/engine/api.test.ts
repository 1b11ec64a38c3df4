import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api, shellOperation } from '../../src/engine/api';
import { AiUnavailableError, EngineApiError, toEngineApiError } from '../../src/engine/errors';
import { onEngineEvent } from '../../src/engine/events';
import { deferred, type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

describe('error mapping', () => {
  const cases: { name: string; failure: unknown; code: string; message: string; retryable?: boolean }[] = [
    { name: 'a command error', failure: { code: 'notFound', message: 'x' }, code: 'notFound', message: 'x' },
    { name: 'a command error with retryable', failure: { code: 'busy', message: 'later', retryable: true }, code: 'busy', message: 'later', retryable: true },
    { name: 'a text from the shell', failure: 'boom', code: 'internal', message: 'boom' },
    { name: 'an error object', failure: new TypeError('network down'), code: 'internal', message: 'network down' },
    { name: 'a numeric message', failure: { code: 'x', message: 5 }, code: 'internal', message: '{"code":"x","message":5}' },
    { name: 'code without message', failure: { code: 'x' }, code: 'internal', message: '{"code":"x"}' },
    { name: 'null', failure: null, code: 'internal', message: 'null' },
    { name: 'a number', failure: 42, code: 'internal', message: '42' },
  ];
  it.each(cases)('$name', ({ failure, code, message, retryable }) => {
    const e = toEngineApiError(failure);
    expect(e).toBeInstanceOf(EngineApiError);
    expect(e.name).toBe('EngineApiError');
    expect({ code: e.code, message: e.message, retryable: e.retryable }).toEqual({ code, message, retryable });
  });

  it('passes an EngineApiError through unchanged', () => {
    const e = new EngineApiError('busy', 'b', true);
    expect(toEngineApiError(e)).toBe(e);
  });
});

describe('the engine client', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge();
  });
  afterEach(removeBridge);

  it('maps a failing command to EngineApiError, with no retryable when the engine gave none', async () => {
    bridge.on('get_settings', () => Promise.reject({ code: 'notFound', message: 'x' }));
    const failure = await api.settings.get().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(EngineApiError);
    expect(failure).toMatchObject({ code: 'notFound', message: 'x', retryable: undefined });
    const refused = await shellOperation('app', 'version').catch((e: unknown) => e);
    expect(refused).toMatchObject({ code: 'internal', message: 'Command plugin:app|version not found' });
    expect(bridge.calls.at(-1)?.command).toBe('plugin:app|version');
  });

  it('leaves the version and snapshot failures unmapped', async () => {
    bridge.on('engine_api_version', () => Promise.reject('plain text'));
    await expect(api.version()).rejects.toBe('plain text');
  });

  it('sends raw uploads with their parameters as headers', async () => {
    bridge.on('cloud_upload_small', () => ({ path: 'p' })).on('cloud_upload_chunk', () => 12);
    const bytes = new Uint8Array([1, 2, 3]);
    await api.cloud.uploadSmall(bytes, { orgId: 'o1', bucket: 'b1' });
    await api.cloud.uploadSmall(bytes, { orgId: 'o1', bucket: 'b1', pluginId: 'flow' });
    await api.cloud.uploadChunk(bytes, { url: 'https://u', offset: 6291456 });
    expect(bridge.calls.map((c) => [c.args instanceof Uint8Array, c.headers])).toEqual([
      [true, { 'x-novra-org': 'o1', 'x-novra-bucket': 'b1' }],
      [true, { 'x-novra-org': 'o1', 'x-novra-bucket': 'b1', 'x-novra-plugin': 'flow' }],
      [true, { 'x-novra-upload-url': 'https://u', 'x-novra-upload-offset': '6291456' }],
    ]);
  });

  it('sends a sideloaded package as a list of byte values', async () => {
    bridge.on('sideload_plugin', () => null);
    await api.plugins.sideload(new Uint8Array([0, 255, 7]));
    expect(bridge.calls[0]!.args).toEqual({ bytes: [0, 255, 7] });
  });

  it('forwards per-call progress and closes the channel when the call ends', async () => {
    const answer = deferred<unknown>();
    let channelId = 0;
    bridge.on('cloud_download_to_file', (args) => {
      channelId = (args as { onProgress: { __novraChannel: number } }).onProgress.__novraChannel;
      return answer.promise;
    });
    const seen: [number, number][] = [];
    const done = api.cloud.fileToDisk({
      id: 'd1', orgId: 'o1', bucket: 'b', path: 'p/a.bin', sha256: 'ab', size: 100, name: 'a.bin', open: false,
    }, (received, total) => seen.push([received, total]));
    await settle();
    bridge.channelMessage(channelId, { received: 10, total: 100 });
    bridge.channelMessage(channelId, { received: 100, total: 100 });
    expect(bridge.openChannels()).toBe(1);
    answer.resolve('saved');
    await expect(done).resolves.toBe('saved');
    expect(seen).toEqual([[10, 100], [100, 100]]);
    expect(bridge.openChannels()).toBe(0);
  });

  it('answers for the missing AI provider without calling the program', async () => {
    await expect(api.caps.llm.available()).resolves.toBe(false);
    const e = await api.caps.llm.generate().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(AiUnavailableError);
    expect(e).toMatchObject({ name: 'AiUnavailableError', code: 'ai_unavailable', message: 'AI provider not configured', retryable: false });
    expect(bridge.calls).toEqual([]);
  });

  it('delivers engine events to every subscriber until it stops', async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await onEngineEvent((e) => a.push(e.type));
    await onEngineEvent((e) => b.push(e.type));
    bridge.emit('engine-event', { type: 'pluginsChanged' });
    bridge.emit('engine-event', 'not an event');
    stopA();
    bridge.emit('engine-event', { type: 'storeChanged', store: 'knowledge' });
    expect(a).toEqual(['pluginsChanged']);
    expect(b).toEqual(['pluginsChanged', 'storeChanged']);
  });
});

describe('outside the desktop shell', () => {
  it('subscribes nothing and resolves to a stop that does nothing', async () => {
    removeBridge();
    const stop = await onEngineEvent(() => {});
    expect(() => stop()).not.toThrow();
    await expect(api.settings.get()).rejects.toMatchObject({ code: 'internal', message: 'the Novra shell is not available in this page' });
  });
});
