// First screens of the crossword frame and the Maya bridge, with a test SDK.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import crosswords, { FRAME_SANDBOX, GAME_URL } from '../../../chips/crosswords/ui';
import maya from '../../../chips/maya-bridge/ui';
import { installTestSdk, removeTestSdk } from './test_sdk';

// The frame's page is an outside address: never fetched here.
beforeAll(() => {
  (window as unknown as { happyDOM: { settings: { disableIframePageLoading: boolean } } }).happyDOM.settings.disableIframePageLoading = true;
});

afterEach(() => {
  cleanup();
  removeTestSdk();
  vi.restoreAllMocks();
});

describe('the crossword chip', () => {
  it('frames the game in its sandbox, reloads it and opens it through the opener', async () => {
    const open = vi.fn(async () => null);
    installTestSdk({ api: { opener: { open } } });
    render(<crosswords.Detail />);
    const frame = screen.getByTitle('Wordgrid') as HTMLIFrameElement;
    expect(frame.getAttribute('src')).toBe(GAME_URL);
    expect(frame.getAttribute('sandbox')).toBe(FRAME_SANDBOX);
    fireEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(screen.getByTitle('Wordgrid').getAttribute('data-round')).toBe('1');
    fireEvent.click(screen.getByRole('button', { name: 'Open in browser' }));
    await waitFor(() => expect(open).toHaveBeenCalledWith({ path: GAME_URL }));
  });

  it('says so when the opener fails inside the program', async () => {
    installTestSdk({ api: { opener: { open: async () => { throw new Error('no handler'); } } }, extra: { hasEngine: () => true } });
    render(<crosswords.Detail />);
    fireEvent.click(screen.getByRole('button', { name: 'Open in browser' }));
    expect((await screen.findByRole('alert')).textContent).toContain("Couldn't open the game: no handler");
  });
});

describe('the Maya bridge chip', () => {
  function bridgeCaps(replies: string[]) {
    const calls: [string, unknown][] = [];
    const record = (op: string) => async (_chip: string, args: unknown) => {
      calls.push([op, args]);
      if (op === 'connect') return 'session-1';
      if (op === 'send') return replies.shift() ?? '';
      return null;
    };
    return { calls, bridge: { connect: record('connect'), send: record('send'), close: record('close'), launch: record('launch') } };
  }

  it('connects, runs code and shows its output and time', async () => {
    const { calls, bridge } = bridgeCaps(['NOVRA_BOOTSTRAP_OK\n\0', '{"ok": true, "stdout": "pCube1\\n", "error": ""}\0']);
    installTestSdk({ caps: { bridge } });
    render(<maya.Detail />);
    expect(screen.getByTestId('bridge-status').textContent).toBe('Not connected');
    expect((screen.getByRole('button', { name: 'Run' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    await waitFor(() => expect(screen.getByTestId('bridge-status').textContent).toBe('Connected to 127.0.0.1:7220'));
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    const result = await screen.findByTestId('bridge-result');
    expect(result.dataset.ok).toBe('true');
    expect(result.textContent).toMatch(/^Ran in \d+ mspCube1/);
    expect(calls[0]).toEqual(['connect', { target: { transport: 'tcp', host: '127.0.0.1', port: 7220 } }]);
    expect((calls[2]![1] as { data: string }).data).toMatch(/^novra_exec\(b'[A-Za-z0-9+/=]+'\)$/);
    fireEvent.click(screen.getByRole('button', { name: 'Launch Maya' }));
    await waitFor(() => expect(calls.at(-1)).toEqual(['launch', { name: 'maya' }]));
  });

  it('shows a failed connection as an error line and stays disconnected', async () => {
    installTestSdk({ caps: { bridge: { connect: async () => { throw new Error('connect: connection refused'); } } } });
    render(<maya.Detail />);
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect((await screen.findByRole('alert')).textContent).toContain('connect: connection refused');
    expect(screen.getByTestId('bridge-status').dataset.link).toBe('disconnected');
  });
});
