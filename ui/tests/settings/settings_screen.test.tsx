import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { SettingsFrame } from '../../src/hub/frames/SettingsFrame';
import { liveData } from '../../src/engine/live_domains';
import { installedChips } from '../../src/chips/installed_chips';
import type { SettingsEnvironment } from '../../src/settings/catalog';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

const DESKTOP: SettingsEnvironment = { web: false, popout: true, sideload: false };
const WEB: SettingsEnvironment = { web: true, popout: false, sideload: false };

let bridge: FakeBridge;
let settings = { launchAtLogin: false };
beforeEach(() => {
  settings = { launchAtLogin: false };
  bridge = installBridge();
  bridge.on('plugin:app|version', () => '1.3.2').on('engine_api_version', () => '0.28.0')
    .on('get_settings', () => settings)
    .on('update_settings', (a) => (settings = (a as { settings: typeof settings }).settings))
    .on('get_device_profile', () => ({ hostname: 'ws-07', os: 'Debian 12', cpu: { name: 'Ryzen 9', coresPhysical: 8, coresLogical: 16 },
      gpus: [{ name: 'llvmpipe', isReal: false }] }))
    .on('agent_mcp_status', () => ({ enabled: true, listening: true, port: 7321, signedIn: true, discoveryFile: '/d/mcp.json' }));
});
afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
  vi.useRealTimers();
});

const groupTitle = () => document.querySelector('.settings-page-title')?.textContent;

describe('the settings screen', () => {
  it('opens on Appearance and reaches every shown group from the column', async () => {
    render(<SettingsFrame section={null} env={DESKTOP} />);
    await act(settle);
    expect(groupTitle()).toBe('Appearance');
    const column = screen.getByRole('navigation', { name: 'Settings sections' });
    for (const [label, card] of [['General', 'Launch at login'], ['About', 'This computer'], ['Connections', 'Agent Access'],
      ['Privacy & data', 'Trash'], ['Appearance', 'Theme']]) {
      act(() => within(column).getByRole('button', { name: label }).click());
      expect(groupTitle()).toBe(label);
      expect(screen.getByRole('heading', { name: card })).toBeTruthy();
    }
    expect(screen.getByText('Novra 1.3.2')).toBeTruthy();
  });

  it('searches by label: "dark" lists Theme first and picking it focuses its chosen control', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<SettingsFrame section="about" env={DESKTOP} />);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search settings' }), { target: { value: 'dark' } });
    const hits = screen.getAllByRole('button').filter((b) => b.hasAttribute('data-hit'));
    expect(hits[0]!.getAttribute('data-hit')).toBe('theme');
    act(() => hits[0]!.click());
    expect(groupTitle()).toBe('Appearance');
    await act(() => vi.advanceTimersByTimeAsync(80));
    const card = document.getElementById('setting-theme')!;
    expect(card.classList.contains('highlight')).toBe(true);
    expect(card.contains(document.activeElement)).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(2500));
    expect(card.classList.contains('highlight')).toBe(false);
  });

  it('says so when nothing matches', () => {
    render(<SettingsFrame section={null} env={DESKTOP} />);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search settings' }), { target: { value: 'xylophone' } });
    expect(screen.getByText('Nothing in Settings matches “xylophone”.')).toBeTruthy();
  });

  it.each([
    ['info', 'desktop', 'About', 'device', DESKTOP],
    ['studiovpn', 'web build', 'About', 'desktopapp', WEB],
    ['agentaccess', 'desktop', 'Connections', 'agentaccess', DESKTOP],
  ])('the section %j in the %s opens %s › %s, focused', async (section, _, group, item, env) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<SettingsFrame section={section} env={env} />);
    // Separate steps, so that a card that reads its state draws it between them.
    for (let i = 0; i < 4; i++) await act(() => vi.advanceTimersByTimeAsync(100));
    expect(groupTitle()).toBe(group);
    expect(document.getElementById(`setting-${item}`)!.contains(document.activeElement), document.activeElement?.outerHTML).toBe(true);
  });

  it('switches launch at login through the settings record and shows the device and agent state', async () => {
    await liveData.refresh('settings');
    render(<SettingsFrame section="launch" env={DESKTOP} />);
    await act(settle);
    const sw = screen.getByRole('switch', { name: /Open the app when you sign in/ });
    act(() => sw.click());
    await act(settle);
    expect(bridge.callsOf('update_settings').at(-1)?.args).toEqual({ settings: { launchAtLogin: true } });
    expect((sw as HTMLInputElement).checked).toBe(true);

    act(() => screen.getByRole('button', { name: 'About' }).click());
    await act(settle);
    expect(document.getElementById('device-facts')!.textContent).toContain('Ryzen 9 · 8 cores, 16 threads');
    expect(document.getElementById('device-facts')!.textContent).toContain('Virtual display');
    act(() => screen.getByRole('button', { name: 'Connections' }).click());
    await act(settle);
    expect(document.getElementById('agent-access-state')!.textContent).toBe('Listening on 127.0.0.1:7321');
  });

  it('writes the chosen theme, canvas and font and tells the other windows', async () => {
    render(<SettingsFrame section={null} env={DESKTOP} />);
    act(() => screen.getByRole('radio', { name: 'Light' }).click());
    act(() => screen.getByRole('radio', { name: /Midnight/ }).click());
    act(() => screen.getByRole('radio', { name: /JetBrains Mono/ }).click());
    await act(settle);
    expect([localStorage.getItem('novra.metro.theme'), localStorage.getItem('novra.metro.background'), localStorage.getItem('novra.metro.font')])
      .toEqual(['light', 'midnight', 'mono']);
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('#eef2f8');
    const sent = bridge.callsOf('plugin:event|emit').map((c) => (c.args as { payload: { key: string } }).payload.key);
    expect(sent).toEqual(expect.arrayContaining(['novra.metro.theme', 'novra.metro.background', 'novra.metro.font']));
    act(() => screen.getByRole('button', { name: 'Restore default appearance' }).click());
    expect(localStorage.getItem('novra.metro.theme')).toBeNull();
    expect(document.documentElement.style.getPropertyValue('--bg')).toBe('');
  });

  it('adds a chip from a file where the team server allows it, lists local chips and says why one failed', async () => {
    const SIDELOAD: SettingsEnvironment = { ...DESKTOP, sideload: true };
    let refuse = false;
    bridge.on('sideload_plugin', (a) => {
      if (refuse) throw { code: 'invalid', message: 'manifest.json invalid: no id', retryable: false };
      return { id: 'local', bytes: (a as { bytes: number[] }).bytes.length };
    }).on('plugins_list_installed', () => installedChips.get().entries);
    installedChips.set({ state: 'ready', entries: [
      { id: 'local', status: 'ok', manifest: { name: 'Local Board' }, sideload: true, version: '0.1.0' } as never,
      { id: 'broken', status: 'failed', reason: 'ui.js missing', manifest: { name: 'Broken' }, sideload: true } as never,
      { id: 'vault', status: 'ok', manifest: { name: 'Vault' } },
    ] });
    render(<SettingsFrame section="localchips" env={SIDELOAD} />);
    await act(settle);
    const card = document.getElementById('setting-localchips')!;
    expect(card.textContent).toContain('Local Board');
    expect(card.textContent).toContain('Local only — on this machine.');
    expect(card.textContent).toContain('ui.js missing');
    expect(card.textContent).not.toContain('Vault');
    const input = card.querySelector('input[type="file"]') as HTMLInputElement;
    const chip = new File([new Uint8Array([1, 2, 3, 4])], 'board.chip');
    Object.defineProperty(input, 'files', { value: [chip], configurable: true });
    await act(async () => {
      fireEvent.change(input);
      await settle();
    });
    expect(bridge.callsOf('sideload_plugin').at(-1)?.args).toEqual({ bytes: [1, 2, 3, 4] });
    refuse = true;
    await act(async () => {
      fireEvent.change(input);
      await settle();
    });
    expect(screen.getByRole('alert').textContent).toBe('Couldn’t add that chip: manifest.json invalid: no id');
    cleanup();
    render(<SettingsFrame section="localchips" env={DESKTOP} />);
    expect(document.getElementById('setting-localchips')).toBeNull();
  });
});
