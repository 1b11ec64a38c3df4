// The media converter and the game-engine editor link: their rules, and
// their first screens with a test SDK.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import mediagrab from '../../../chips/mediagrab/ui';
import unreal from '../../../chips/unreal/ui';
import { progressText, validLink } from '../../../chips/mediagrab/progress';
import { callRequest, readReply, routeCount, toolNames } from '../../../chips/unreal/remote';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

describe('media progress', () => {
  it.each<[unknown, string]>([
    [{ phase: 'download', pct: 41.6, note: '[download]  41.6% of 3.2MiB' }, 'Downloading… 42%'],
    [{ phase: 'convert', pct: 7, note: '' }, 'Converting… 7%'],
    [{ phase: 'convert', pct: null, note: '[ExtractAudio] Destination: a.mp3' }, '[ExtractAudio] Destination: a.mp3'],
    [{ phase: 'download', pct: 140 }, 'Downloading… 100%'],
    [{ phase: 'extract', note: '' }, 'Working…'],
    [null, 'Working…'],
  ])('shows %j as %s', (p, text) => expect(progressText(p)).toBe(text));

  it.each([['https://video.test/watch?v=1', true], ['  http://a.test/x ', true], ['ftp://a.test/x', false], ['not a link', false]])(
    'takes %s as a link: %s', (text, ok) => expect(validLink(text)).toBe(ok));
});

describe('the media converter page', () => {
  it('converts a link with progress and offers Show in folder', async () => {
    const reveal = vi.fn(async () => null);
    const convert = vi.fn(async (_chip: string, _args: unknown, onProgress: (p: unknown) => void) => {
      onProgress({ phase: 'download', pct: 50 });
      return { path: '/home/a/Downloads/Clip.mp3', fileName: 'Clip.mp3' };
    });
    installTestSdk({ caps: { media: { status: async () => ({ ready: true, outputDir: '/home/a/Downloads' }), convert }, opener: { reveal } } });
    render(<mediagrab.Detail />);
    fireEvent.change(await screen.findByLabelText('Video link'), { target: { value: 'https://video.test/v/1' } });
    fireEvent.click(screen.getByLabelText('WAV'));
    fireEvent.click(screen.getByRole('button', { name: 'Convert' }));
    expect((await screen.findByTestId('mediagrab-saved')).textContent).toContain('Saved Clip.mp3');
    expect(convert.mock.calls[0]!.slice(0, 2)).toEqual(['mediagrab', { url: 'https://video.test/v/1', format: 'wav' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Show in folder' }));
    expect(reveal).toHaveBeenCalledWith('mediagrab', { path: '/home/a/Downloads/Clip.mp3' });
  });

  it('asks for the one-time download first', async () => {
    const setup = vi.fn<(chip: string, args: unknown) => Promise<unknown>>(async () => ({ ready: true }));
    let ready = false;
    installTestSdk({ caps: { media: { status: async () => ({ ready }), setup } } });
    render(<mediagrab.Detail />);
    ready = true;
    fireEvent.click(await screen.findByRole('button', { name: 'Download the tools' }));
    expect(await screen.findByLabelText('Video link')).toBeTruthy();
    expect(setup.mock.calls[0]![1]).toEqual({});
  });
});

describe('the editor link', () => {
  it('builds the remote call the editor expects', () => {
    const r = callRequest('/Game/Map.Map:PersistentLevel.Cube', 'SetActorHiddenInGame', { bNewHidden: true });
    expect(r).toMatchObject({ method: 'PUT', path: '/remote/object/call', json: true });
    expect(JSON.parse(r.body)).toEqual({
      objectPath: '/Game/Map.Map:PersistentLevel.Cube', functionName: 'SetActorHiddenInGame',
      parameters: { bNewHidden: true }, generateTransaction: false,
    });
  });

  it.each<[unknown, string]>([
    [{ status: 404, body: { errorMessage: 'Object not found' } }, 'Object not found'],
    [{ status: 500, body: 'x' }, 'the editor answered 500'],
    [null, 'the editor answered nothing'],
  ])('turns %j into a failure', (reply, message) => expect(() => readReply(reply)).toThrow(message));

  it('reads the info answer and the tool list', () => {
    expect(routeCount({ httpRoutes: [{}, {}, {}] })).toBe(3);
    expect(routeCount({})).toBe(0);
    expect(toolNames({ tools: [{ name: 'spawn_actor' }, { name: 3 }, 'get_level'] })).toEqual(['spawn_actor', 'get_level']);
  });

  it('connects through the bridge and shows the editor\u2019s routes', async () => {
    const connect = vi.fn(async () => 'web-1');
    const send = vi.fn(async () => ({ status: 200, headers: {}, body: { httpRoutes: [{}, {}] } }));
    installTestSdk({ caps: { bridge: { connect, send, close: async () => null }, mcp: { listTools: async () => ({ tools: [{ name: 'spawn_actor' }] }) } } });
    render(<unreal.Detail />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(await screen.findByText('The editor offers 2 remote routes.')).toBeTruthy();
    expect(connect).toHaveBeenCalledWith('unreal', { target: { transport: 'http', host: '127.0.0.1', port: 30010 } });
    expect(send).toHaveBeenCalledWith('unreal', { sessionId: 'web-1', data: { method: 'GET', path: '/remote/info', json: true } });
    fireEvent.click(screen.getByRole('button', { name: 'List tools' }));
    expect(await screen.findByText('spawn_actor')).toBeTruthy();
  });

  it('says why it could not reach the editor', async () => {
    installTestSdk({ caps: { bridge: { connect: async () => { throw new Error('connect: connection refused'); }, close: async () => null } } });
    render(<unreal.Detail />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect((await screen.findByRole('alert')).textContent).toContain("Couldn't reach the editor on 127.0.0.1:30010: connect: connection refused");
  });
});
