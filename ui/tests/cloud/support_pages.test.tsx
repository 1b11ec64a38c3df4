import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import {
  deskInfoOf, helpEntriesOf, SupportClient, ticketsOf, ticketThreadOf, unreadCount,
} from '../../src/cloud/support';

const client = (rpc: (name: string, args: Record<string, unknown>) => Promise<unknown>, org: string | null = 'org-1') =>
  new SupportClient({ rpc, org: () => org, installId: () => 'inst', diagnostics: () => ({}) });

describe('support answers', () => {
  it('reads requests from a list or a record of rows, and counts the unread', () => {
    const tickets = ticketsOf({ rows: [
      { id: 7, subject: 'Crash on start', status: 'open', updated_at: '2026-12-26', unread_count: 2 },
      { id: 't-2', unread: true },
      { subject: 'no id' },
    ] });
    expect(tickets).toEqual([
      { id: '7', subject: 'Crash on start', status: 'open', updatedAt: '2026-12-26', unread: 2 },
      { id: 't-2', subject: '(no subject)', status: 'open', updatedAt: null, unread: 1 },
    ]);
    expect(unreadCount(tickets)).toBe(3);
    expect(ticketsOf('nonsense')).toEqual([]);
  });

  it('reads a thread whose messages come beside or inside the ticket', () => {
    const thread = ticketThreadOf({ ticket: { id: 'a', subject: 'S' }, messages: [
      { body: 'It crashed', author_name: 'Ana' }, { body: 'Try 1.2', author_kind: 'staff' }, { body: '' },
    ] });
    expect(thread).toEqual({ id: 'a', subject: 'S', status: 'open', messages: [
      { from: 'Ana', body: 'It crashed', at: null, staff: false }, { from: 'Support', body: 'Try 1.2', at: null, staff: true },
    ] });
    expect(ticketThreadOf({ id: 'b', replies: [{ body: 'x' }] })?.messages).toHaveLength(1);
    expect(ticketThreadOf({})).toBeNull();
  });

  it('reads the desk and the help lists', () => {
    expect(deskInfoOf({ status_notice: 'Slow uploads', email: 'help@novra.test' }))
      .toEqual({ notice: 'Slow uploads', status: null, email: 'help@novra.test', hours: null, whatsapp: null });
    expect(helpEntriesOf([{ id: 1, name: 'Getting started' }, { id: 2 }])).toEqual([{ id: '1', title: 'Getting started', summary: null }]);
  });
});

describe('the support client', () => {
  it('asks with the company, trims replies and refuses empty ones, and never asks for an empty search', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    const c = client(async (name, args) => { calls.push([name, args]); return []; });
    await c.myTickets();
    await c.reply('t-1', '  thanks  ');
    await expect(c.reply('t-1', '   ')).rejects.toThrow('Write a reply first.');
    expect(await c.helpSearch('  ')).toEqual([]);
    await c.helpSearch(' vpn ');
    expect(calls).toEqual([
      ['my_support_tickets', { p_org: 'org-1' }],
      ['support_reply', { p_id: 't-1', p_body: 'thanks' }],
      ['help_search', { p_q: 'vpn' }],
    ]);
  });

  it('asks nothing without a cloud company', async () => {
    const rpc = vi.fn(async () => []);
    await expect(client(rpc, null).myTickets()).rejects.toThrow(/sign in to Novra Cloud/);
    await expect(client(rpc, null).helpSearch('x')).rejects.toThrow(/sign in to Novra Cloud/);
    expect(rpc).not.toHaveBeenCalled();
  });
});

describe('the Help & support pages', () => {
  afterEach(() => {
    cleanup();
    vi.resetModules();
    vi.doUnmock('../../src/cloud/support_service');
    vi.doUnmock('../../src/session/cloud_session');
  });

  it('lists my requests with the unread count, opens one and sends a reply', async () => {
    const replies: unknown[] = [];
    const thread = { id: 't-1', subject: 'Crash on start', messages: [{ body: 'It crashed', author_name: 'Ana' }] };
    const c = client(async (name, args) => {
      if (name === 'my_support_tickets') return [{ id: 't-1', subject: 'Crash on start', status: 'open', unread_count: 2 }];
      if (name === 'support_desk_info') return { notice: 'Uploads are slow today' };
      if (name === 'my_support_ticket') return thread;
      if (name === 'support_reply') { replies.push(args); thread.messages.push({ body: String(args.p_body), author_name: 'You' }); return null; }
      return [];
    });
    vi.doMock('../../src/cloud/support_service', () => ({ supportClient: c }));
    const { Observable } = await import('../../src/session/observable');
    vi.doMock('../../src/session/cloud_session', () => ({ cloudSession: { state: new Observable({ status: 'signedIn', activeOrgId: 'org-1' }) } }));
    const { SupportFrame } = await import('../../src/hub/frames/SupportFrame');
    render(<SupportFrame target="my-requests" />);
    const tab = await screen.findByRole('tab', { name: /My requests/ });
    expect(tab.getAttribute('aria-selected')).toBe('true');
    expect((await screen.findByLabelText('2 unread')).textContent).toBe('2');
    expect(await screen.findByText('1 · 2 new')).toBeTruthy();
    expect(screen.getByRole('tab', { name: /Service status/ }).textContent).toContain('!');
    await act(async () => { screen.getByRole('button', { name: 'Crash on start' }).click(); });
    expect(await screen.findByText('It crashed')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Reply' }), { target: { value: ' Still broken ' } });
    await act(async () => { screen.getByRole('button', { name: 'Send reply' }).click(); });
    expect(replies).toEqual([{ p_id: 't-1', p_body: 'Still broken' }]);
    expect(await screen.findByText('Still broken')).toBeTruthy();
  });
});
