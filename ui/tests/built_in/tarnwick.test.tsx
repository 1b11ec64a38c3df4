import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import tarnwick from '../../../chips/tarnwick/ui';
import { SERVICE, readDraft, serviceAnswer, serviceRequest, statTiles } from '../../../chips/tarnwick/live_service';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
});

describe('the game service', () => {
  it('sends the token from the chip secret in its own header', () => {
    expect(serviceRequest('/stats')).toEqual({
      url: `${SERVICE}/stats`, method: 'GET', headers: {}, json: true,
      auth: { secret: 'liveops-token', scheme: 'raw', header: 'X-Tarnwick-Key' },
    });
    expect(serviceRequest('/push/send', { title: 'Hi' })).toMatchObject({
      method: 'POST', body: '{"title":"Hi"}', headers: { 'Content-Type': 'application/json' },
    });
  });

  it.each<[unknown, string]>([
    [{ status: 401, body: {} }, 'The game service refused the token. Set it again.'],
    [{ status: 409, body: { error: 'a publish is running' } }, 'The game service (/publish) a publish is running'],
    [{ status: 502, body: '' }, 'The game service (/publish) answered 502'],
    [undefined, 'The game service (/publish) answered nothing'],
  ])('turns %j into a failure', (reply, message) => expect(() => serviceAnswer('/publish', reply)).toThrow(message));

  it('reads the numbers and a hand-typed draft', () => {
    expect(statTiles({ dau: 1520, retentionD1: 0.416, note: 'x', sessions: 3001.25 })).toEqual([
      { label: 'Players today', value: '1,520' }, { label: 'Back next day', value: '42%' }, { label: 'Sessions today', value: '3,001.3' },
    ]);
    expect(readDraft('{"switches": {"winter": true}}')).toEqual({ ok: true, draft: { switches: { winter: true } } });
    expect(readDraft('[1]')).toEqual({ ok: false, message: 'The draft must be a JSON record.' });
    expect(readDraft('{').ok).toBe(false);
  });
});

describe('the live-operations page', () => {
  it('asks for the token, keeps it as a secret and then shows the players', async () => {
    let has = false;
    const set = vi.fn(async () => { has = true; return null; });
    const fetch = vi.fn(async (_chip: string, { req }: { req: { url: string } }) => {
      if (req.url.endsWith('/stats')) return { status: 200, body: { dau: 12 } };
      if (req.url.endsWith('/push/devices')) return { status: 200, body: [{}, {}] };
      return { status: 200, body: { challenges: [] } };
    });
    installTestSdk({ caps: { secrets: { has: async () => has, set }, http: { fetch } } });
    render(<tarnwick.Detail />);
    fireEvent.change(await screen.findByLabelText('Service token'), { target: { value: ' t0ken ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save token' }));
    expect((await screen.findByTestId('tarnwick-stats')).textContent).toBe('12Players today');
    expect(set).toHaveBeenCalledWith('tarnwick', { name: 'liveops-token', value: 't0ken' });
    expect(await screen.findByText('2 registered phones')).toBeTruthy();
    const draft = screen.getByLabelText('Draft') as HTMLTextAreaElement;
    fireEvent.change(draft, { target: { value: '{"switches": {"winter": true}}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Publish' }));
    expect(await screen.findByText('Published to every copy of the game.')).toBeTruthy();
    await waitFor(() => expect(fetch.mock.calls.map(([, { req }]) => req.url.slice(SERVICE.length)).slice(-2))
      .toEqual(['/draft', '/publish']));
  });
});
