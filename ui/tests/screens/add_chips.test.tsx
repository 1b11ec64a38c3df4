import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { Hub } from '../../src/hub/Hub';
import { installedChips } from '../../src/chips/installed_chips';
import { refreshTeamSession } from '../../src/session/team_server';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

// A team server on fetch: the catalog and the per-chip switch, recorded.
let requests: { method: string; url: string; body: unknown; auth: string | null }[];
let catalog: unknown;
let refuse: string | null;
let bridge: FakeBridge;

beforeEach(() => {
  requests = [];
  catalog = { modules: [{ id: 'vault', enabled: true }, { id: 'hr', enabled: false }, { id: 'payroll', available: false }] };
  refuse = null;
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    const headers = init.headers as Record<string, string>;
    requests.push({ method: init.method ?? 'GET', url, body: init.body ? JSON.parse(String(init.body)) : null, auth: headers.Authorization ?? null });
    if (init.method === 'GET') return new Response(JSON.stringify(catalog), { status: 200 });
    if (refuse) return new Response(JSON.stringify({ error: refuse }), { status: 403 });
    return new Response('{}', { status: 200 });
  });
  bridge = installBridge();
  bridge.on('plugin:app|version', () => '1.3.2').on('engine_api_version', () => '0.28.0');
  installedChips.set({ state: 'ready', entries: [
    { id: 'vault', status: 'ok', manifest: { name: 'Vault' } },
    { id: 'admin-tools', status: 'ok', manifest: { name: 'Admin tools', roleGated: true } },
  ] });
});
afterEach(() => {
  cleanup();
  removeBridge();
  vi.unstubAllGlobals();
  localStorage.clear();
  refreshTeamSession();
  installedChips.set({ state: 'loading', entries: [] });
});

function signInToTeamServer() {
  localStorage.setItem('novra.server.url', 'http://127.0.0.1:9');
  localStorage.setItem('novra.server.token', 'tok');
  localStorage.setItem('novra.server.user', 'ana');
  localStorage.setItem('novra.server.lastAuth', String(Date.now()));
  localStorage.setItem('novra.onboarded.ana', '1');
  refreshTeamSession();
}

async function openAddChips() {
  render(<Hub />);
  act(() => screen.getByRole('button', { name: /^(apps)?Chips$/ }).click());
  await act(async () => {
    screen.getByRole('button', { name: 'Add chips' }).click();
    await settle();
  });
}

const switches = () => screen.getAllByRole('switch').map((s) => [s.closest('li')!.getAttribute('data-chip-id'), (s as HTMLInputElement).checked]);

describe('Add chips', () => {
  it('lists what the server offers and switches a chip on and off', async () => {
    signInToTeamServer();
    await openAddChips();
    // Home, behind the dialog, reads its layouts from the same server.
    expect(requests.filter((r) => r.url.includes('/v1/modules'))).toEqual([{ method: 'GET', url: 'http://127.0.0.1:9/v1/modules', body: null, auth: 'Bearer tok' }]);
    expect(switches()).toEqual([['vault', true], ['hr', false]]);
    expect(screen.getByRole('switch', { name: 'Vault' })).toBeTruthy();
    for (const [name, on] of [['hr', true], ['Vault', false]] as const) {
      await act(async () => {
        screen.getByRole('switch', { name }).click();
        await settle();
      });
      expect(requests.filter((r) => r.method === 'PUT').at(-1)).toEqual({
        method: 'PUT', url: `http://127.0.0.1:9/v1/modules/${name === 'Vault' ? 'vault' : name}/state`, body: { enabled: on }, auth: 'Bearer tok',
      });
    }
    expect(switches()).toEqual([['vault', false], ['hr', true]]);
  });

  it('keeps a switch the server refused where it was, and says why', async () => {
    signInToTeamServer();
    refuse = 'only admins may switch hr';
    await openAddChips();
    await act(async () => {
      screen.getByRole('switch', { name: 'hr' }).click();
      await settle();
    });
    expect(switches()).toEqual([['vault', true], ['hr', false]]);
    expect(screen.getByRole('alert').textContent).toBe("Couldn't switch hr: only admins may switch hr");
  });

  const states: { name: string; answer: unknown; fail?: boolean; want: string }[] = [
    { name: 'nothing offered', answer: { modules: [] }, want: 'Your server offers no chips yet.' },
    { name: 'a server that cannot be reached', answer: null, fail: true, want: "Couldn't reach your server: HTTP 500" },
  ];
  it.each(states)('says so when there is $name', async (c) => {
    signInToTeamServer();
    catalog = c.answer;
    if (c.fail) vi.stubGlobal('fetch', async () => new Response('', { status: 500 }));
    await openAddChips();
    expect(screen.getByRole('dialog').textContent).toContain(c.want);
  });

  it('is offered only with a team-server session', async () => {
    render(<Hub />);
    act(() => screen.getByRole('button', { name: /^(apps)?Chips$/ }).click());
    expect(screen.queryByRole('button', { name: 'Add chips' })).toBeNull();
  });
});

describe('role-gated chips', () => {
  it('are buttons in the Chips header that open their chip', async () => {
    render(<Hub />);
    const headerButtons = () => [...document.querySelectorAll('.hub-header button')].map((b) => b.textContent);
    expect(headerButtons()).toEqual([]);
    act(() => screen.getByRole('button', { name: /^(apps)?Chips$/ }).click());
    expect(headerButtons()).toEqual(['Admin tools']);
    act(() => (document.querySelector('.hub-header button') as HTMLElement).click());
    expect(document.querySelector('#hub-title')!.textContent).toBe('Admin tools');
    expect(document.querySelector('#chip-inline')!.getAttribute('data-chip')).toBe('admin-tools');
    // An open chip offers only its own window.
    expect(headerButtons()).toEqual(['Open in new window']);
  });
});
