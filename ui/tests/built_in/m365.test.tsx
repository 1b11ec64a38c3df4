import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import m365 from '../../../chips/m365/ui';
import { MESSAGES_URL, mailRows, oauthConfig } from '../../../chips/m365/mail';
import { installTestSdk, removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

const message = (over: Record<string, unknown> = {}) => ({
  id: 'm1', subject: 'Dailies', receivedDateTime: '2026-12-27T09:30:00Z', bodyPreview: 'Shots 12\n and  14',
  from: { emailAddress: { name: 'Ana Reyes', address: 'ana@studio.test' } }, ...over,
});

describe('reading mail', () => {
  it.each<[string, unknown, unknown]>([
    ['a full message', { status: 200, body: { value: [message()] } },
      [{ id: 'm1', subject: 'Dailies', sender: 'Ana Reyes', received: '2026-12-27T09:30:00Z', preview: 'Shots 12 and 14' }]],
    ['a message without subject or sender name', { status: 200, body: { value: [message({ subject: ' ', from: { emailAddress: { address: 'x@y.test' } } })] } },
      [expect.objectContaining({ subject: '(no subject)', sender: 'x@y.test' })]],
    ['a message from nobody', { status: 200, body: { value: [message({ from: undefined })] } },
      [expect.objectContaining({ sender: 'Unknown sender' })]],
  ])('reads %s', (_name, answer, rows) => {
    expect(mailRows(answer)).toEqual(rows);
  });

  it('keeps ten messages at most and refuses an answer that is not a list', () => {
    expect(mailRows({ status: 200, body: { value: Array.from({ length: 12 }, (_, i) => message({ id: `m${i}` })) } })).toHaveLength(10);
    expect(() => mailRows({ status: 401, body: { error: { message: 'Access token has expired.' } } }))
      .toThrow("Couldn't read your mail: Access token has expired.");
    expect(() => mailRows({ status: 500, body: 'oops' })).toThrow("Couldn't read your mail: the mail service answered 500");
  });

  it('signs in with the three scopes under the user\u2019s own application id', () => {
    expect(oauthConfig(' abc-123 ')).toMatchObject({ clientId: 'abc-123', scopes: ['User.Read', 'Mail.Read', 'offline_access'] });
  });
});

describe('the mail page', () => {
  it('connects with the pasted application id and then lists the mail', async () => {
    let connected = false;
    const fetch = vi.fn(async () => ({ status: 200, body: { value: [message()] } }));
    const connect = vi.fn(async () => { connected = true; return { connected: true }; });
    installTestSdk({
      caps: {
        oauth: { status: async () => ({ connected, account: connected ? 'ana@studio.test' : undefined }), connect, disconnect: async () => null },
        http: { fetch },
      },
    });
    render(<m365.Detail />);
    const input = await screen.findByPlaceholderText('00000000-0000-0000-0000-000000000000');
    fireEvent.change(input, { target: { value: 'app-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }));
    expect(await screen.findByText('Connected as ana@studio.test')).toBeTruthy();
    expect(await screen.findByText('Dailies')).toBeTruthy();
    expect(connect).toHaveBeenCalledWith('m365', { provider: 'microsoft', config: expect.objectContaining({ clientId: 'app-1' }) });
    expect(fetch).toHaveBeenCalledWith('m365', { req: expect.objectContaining({ url: MESSAGES_URL, auth: { oauth: 'microsoft' } }) });
    expect(localStorage.getItem('novra.m365.clientId')).toBe('app-1');
  });

  it('shows a failed status check with Try again', async () => {
    let calls = 0;
    installTestSdk({ caps: { oauth: { status: async () => { calls++; throw new Error('the Novra shell is not available in this page'); } } } });
    render(<m365.Detail />);
    expect((await screen.findByRole('alert')).textContent).toContain('the Novra shell is not available');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(calls).toBe(2));
  });
});
