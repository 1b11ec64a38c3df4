import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Hub } from '../../src/hub/Hub';
import { bellCount } from '../../src/hub/Sidebar';
import { installedChips } from '../../src/chips/installed_chips';
import { sidebarPins } from '../../src/chips/sidebar_pins';
import { chipOverrides } from '../../src/plugin/chip_presentation';
import { chipRoutes } from '../../src/plugin/chip_routes';
import { registerChip } from '../../src/plugin/registry';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
  bridge.on('plugin:app|version', () => '1.3.2').on('engine_api_version', () => '0.28.0');
});
afterEach(() => {
  cleanup();
  removeBridge();
});

const title = () => document.querySelector('#hub-title')!.textContent;
const eyebrow = () => document.querySelector('#hub-eyebrow')?.textContent ?? null;

describe('the hub', () => {
  it('navigates from the sidebar, by window events and by openSurface', async () => {
    render(<Hub />);
    expect([eyebrow(), title()]).toEqual([null, 'Your workspace']);
    const steps: [() => void, string | null, string][] = [
      [() => screen.getByRole('button', { name: /Settings/ }).click(), 'PERSONAL PREFERENCES', 'make it yours.'],
      [() => window.dispatchEvent(new Event('novra:nav-home')), null, 'Your workspace'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'support' }), 'HELP & SUPPORT', 'how can we help?'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'hr' }), null, 'Your workspace'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'tools' }), '0 ACTIVE CHIPS', 'chips.'],
      [() => window.dispatchEvent(new CustomEvent('novra:open-profile', { detail: 'security' })), 'YOUR WORKSPACE', 'your profile.'],
    ];
    await settle();
    for (const [act_, e, t] of steps) {
      act(act_);
      expect([eyebrow(), title()]).toEqual([e, t]);
    }
  });

  it('shows the product version from the shell, "dev" when the shell refuses', async () => {
    render(<Hub />);
    act(() => screen.getByRole('button', { name: /Settings/ }).click());
    await act(settle);
    expect(document.querySelector('#settings-version')!.textContent).toBe('Novra 1.3.2');
    cleanup();
    bridge.handlers.delete('plugin:app|version');
    render(<Hub />);
    act(() => screen.getByRole('button', { name: /Settings/ }).click());
    await act(settle);
    expect(document.querySelector('#settings-version')!.textContent).toBe('Novra dev');
  });

  it('opens the notifications drawer from the bell', async () => {
    render(<Hub />);
    act(() => screen.getByRole('button', { name: 'Alerts' }).click());
    expect(screen.getByRole('dialog').textContent).toContain('Notifications');
    expect(screen.getByRole('button', { name: 'Mark all as read' })).toBeTruthy();
    act(() => screen.getByRole('button', { name: 'Notification settings' }).click());
    expect(title()).toBe('make it yours.');
  });

  it('opens a chip named by a window event inside the app, or in its own window when preferred', async () => {
    installedChips.set({ state: 'ready', entries: [
      { id: 'flow', status: 'ok', manifest: { name: 'Flow board' } },
      { id: 'broken', status: 'corrupt', reason: 'no page' },
    ] });
    render(<Hub />);
    act(() => window.dispatchEvent(new CustomEvent('novra:open-chip', { detail: 'Flow board' })));
    expect([eyebrow(), title()]).toEqual(['YOUR TOOLS', 'Flow board']);
    expect(document.querySelector('#chip-inline')!.getAttribute('data-chip')).toBe('flow');
    act(() => window.dispatchEvent(new Event('novra:nav-home')));
    act(() => window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: 'broken' } })));
    expect(title()).toBe('Your workspace');

    localStorage.setItem('novra.chips.openIn', 'window');
    bridge.on('chip_window_open', () => Promise.reject({ code: 'internal', message: 'no display' }));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await act(async () => {
      window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: 'flow' } }));
      await settle();
    });
    expect(bridge.callsOf('chip_window_open').map((c) => c.args)).toEqual([
      { chipId: 'flow', title: 'Flow board', route: null, genie: null },
    ]);
    expect(warn.mock.calls[0]![0]).toBe('chip window failed; opening inline');
    expect(title()).toBe('Flow board');
    localStorage.clear();
    installedChips.set({ state: 'loading', entries: [] });
  });

  it('pins installed chips after Home, moves them with Alt and the arrows, and unpins from the context menu', async () => {
    installedChips.set({ state: 'ready', entries: [
      { id: 'flow', status: 'ok', manifest: { name: 'Flow board' } },
      { id: 'vault', status: 'ok', manifest: { name: 'Vault' } },
    ] });
    sidebarPins.set(['hr', 'flow', 'flow#docs', 'vault']);
    registerChip({ id: 'flow', version: '1.0.0', manifest: {}, module: {}, roleGated: false,
      entries: [{ id: 'docs', label: 'Docs', icon: '', subtitle: '', route: 'section/docs' }] });
    const routes: string[] = [];
    const stopRoutes = chipRoutes.on('flow', (r) => routes.push(r));
    render(<Hub />);
    const pins = () => [...document.querySelectorAll('.sidebar [data-pin]')].map((b) => b.getAttribute('data-pin'));
    const order = () => [...document.querySelectorAll('.sidebar .nav-list .nav-label')].map((l) => l.textContent);
    // An entry pin is named by the entry's own label.
    expect(order()).toEqual(['Home', 'Flow board', 'Docs', 'Vault', 'Chips']);
    const vault = document.querySelector('.sidebar [data-pin="vault"]') as HTMLElement;
    act(() => {
      vault.focus();
      fireEvent.keyDown(vault, { key: 'ArrowUp', altKey: true });
    });
    expect(pins()).toEqual(['flow', 'vault', 'flow#docs']);
    expect(JSON.parse(localStorage.getItem('novra.sidebar.pins')!)).toEqual(['hr', 'flow', 'vault', 'flow#docs']);
    act(() => screen.getByRole('button', { name: /Docs/ }).click());
    expect(title()).toBe('Flow board');
    expect(routes).toEqual(['section/docs']);
    stopRoutes();
    act(() => {
      fireEvent.contextMenu(document.querySelector('.sidebar [data-pin="flow"]')!);
    });
    act(() => screen.getByRole('menuitem', { name: 'Unpin from Sidebar' }).click());
    expect(pins()).toEqual(['vault', 'flow#docs']);
    localStorage.clear();
    installedChips.set({ state: 'loading', entries: [] });
  });

  it('pins a chip from its tile and from the tile menu, which also opens it in a window', async () => {
    installedChips.set({ state: 'ready', entries: [{ id: 'vault', status: 'ok', manifest: { name: 'Vault' } }] });
    sidebarPins.set([]);
    bridge.on('chip_window_open', () => null);
    render(<Hub />);
    act(() => screen.getByRole('button', { name: /Chips/ }).click());
    act(() => screen.getByRole('button', { name: 'Pin Vault' }).click());
    expect(sidebarPins.get()).toEqual(['vault']);
    expect(screen.getByRole('button', { name: 'Unpin Vault' }).getAttribute('aria-pressed')).toBe('true');
    act(() => { fireEvent.contextMenu(document.querySelector('button.chip-tile')!); });
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Open in new window', 'Unpin from navigation']);
    await act(async () => {
      screen.getByRole('menuitem', { name: 'Open in new window' }).click();
      await settle();
    });
    expect(bridge.callsOf('chip_window_open').map((c) => (c.args as { chipId: string }).chipId)).toEqual(['vault']);
    localStorage.clear();
    installedChips.set({ state: 'loading', entries: [] });
  });

  it('shows the tabs of active chips in tab order, opens them, and leaves a tab whose chip is switched off', async () => {
    const board = { id: 'flow', status: 'ok', manifest: { name: 'Flow', surfaces: { tab: { id: 'board', label: 'Board', order: 450 } } } };
    const people = { id: 'hr', status: 'ok', manifest: { name: 'HR', surfaces: { tab: { id: 'people', label: 'People', order: 300 } } } };
    installedChips.set({ state: 'ready', entries: [board, people] });
    sidebarPins.set([]);
    render(<Hub />);
    await act(settle);
    const order = () => [...document.querySelectorAll('.sidebar .nav-list .nav-label')].map((l) => l.textContent);
    expect(order()).toEqual(['Home', 'People', 'Chips', 'Board']);
    const steps: [() => void, string, string | null, string][] = [
      [() => screen.getByRole('button', { name: /Board/ }).click(), 'board', 'YOUR WORKSPACE', 'Board'],
      [() => screen.getByRole('button', { name: /Chips/ }).click(), 'tools', '2 ACTIVE CHIPS', 'chips.'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'people' }), 'people', 'YOUR WORKSPACE', 'People'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'flow' }), 'home', null, 'Your workspace'],
      [() => bridge.emit('engine-event', { type: 'openSurface', surface: 'board' }), 'board', 'YOUR WORKSPACE', 'Board'],
    ];
    for (const [step, view, e, t] of steps) {
      act(step);
      expect([document.querySelector('.hub')!.getAttribute('data-view'), eyebrow(), title()]).toEqual([view, e, t]);
    }
    expect(document.querySelector('#chip-tab')!.getAttribute('data-chip')).toBe('flow');
    expect(document.querySelector('.sidebar [data-view="board"]')!.getAttribute('aria-current')).toBe('page');
    // The Flow chip is switched off: its tab goes, and Home is shown.
    act(() => installedChips.set({ state: 'ready', entries: [{ ...board, status: 'disabled' }, people] }));
    expect(order()).toEqual(['Home', 'People', 'Chips']);
    expect([document.querySelector('.hub')!.getAttribute('data-view'), title()]).toEqual(['home', 'Your workspace']);
    // Switching off a chip whose tab is not shown leaves the view alone.
    act(() => screen.getByRole('button', { name: /Settings/ }).click());
    act(() => installedChips.set({ state: 'ready', entries: [] }));
    expect(title()).toBe('make it yours.');
    localStorage.clear();
    installedChips.set({ state: 'loading', entries: [] });
  });

  it('draws a chip tab with the catalog\'s icon name, and keeps its own under an image icon', async () => {
    const people = { id: 'hr', status: 'ok', manifest: { name: 'HR', surfaces: { tab: { id: 'people', label: 'People', icon: 'badge' } } } };
    const board = { id: 'flow', status: 'ok', manifest: { name: 'Flow', surfaces: { tab: { id: 'board', label: 'Board', icon: 'view_kanban' } } } };
    installedChips.set({ state: 'ready', entries: [people, board] });
    chipOverrides.set({ hr: { icon: 'groups' }, flow: { icon: 'img:flow', imageUrl: 'https://cloud.test/a.png' } });
    sidebarPins.set([]);
    render(<Hub />);
    await act(settle);
    const glyph = (view: string) => document.querySelector(`.sidebar [data-view="${view}"] .icon`)?.textContent;
    expect([glyph('people'), glyph('board')]).toEqual(['groups', 'view_kanban']);
    chipOverrides.set({});
    installedChips.set({ state: 'loading', entries: [] });
  });

  it.each([[0, '0'], [99, '99'], [100, '99+']])('counts %i unread as %s', (n, text) => {
    expect(bellCount(n)).toBe(text);
  });
});
