import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { SettingsFrame } from '../../src/hub/frames/SettingsFrame';
import { reloadInstalledChips } from '../../src/chips/installed_chips';
import { cloudSession } from '../../src/session/cloud_session';
import { netStatus } from '../../src/session/net_status';
import { refreshTeamSession } from '../../src/session/team_server';
import { probeOnceAtStart, probeVpnGateway, resetVpnProbeForTest, VPN_PROBE_BLOCK, VPN_PROBE_URL, vpnProbeBlock } from '../../src/session/vpn_probe';
import { vpnBlockReason, vpnWaiting } from '../../src/server/vpn_gate';
import type { SettingsEnvironment } from '../../src/settings/catalog';
import { readCompanyRequests, decisionOf, decisionLabel } from '../../src/settings/company_requests';
import { sendDeviceRecord } from '../../src/settings/device_record';
import { codeHint, readPairingCode, readPairings } from '../../src/settings/pairing_view';
import { countSettingsOpen } from '../../src/settings/settings_usage';
import { importedNote, readVpnView, vpnOfficeHint, vpnStateText, vpnSummaryRows } from '../../src/settings/vpn_view';
import { type FakeBridge, installBridge, removeBridge, settle } from '../fake_bridge';

const DESKTOP: SettingsEnvironment = { web: false, popout: true, sideload: true };

// net_status as the engine answers it.
const netRecord = (over: Record<string, unknown> = {}, status: Record<string, unknown> = {}) => ({
  configured: true, active: true, enabled: true, restartRequired: false,
  summary: { addresses: ['10.8.0.7/32'], endpoint: 'vpn.studio.test:51820', allowedIPs: ['10.8.0.0/24'], dns: [], serverKeyFingerprint: 'AbCdEf12', hasPresharedKey: true },
  status: { state: 'connected', error: null, peer: { handshakeAgeSec: 42, rxBytes: 2048, txBytes: 5 * 1024 * 1024 }, ...status },
  gatewayRejected: 0, gatewayLastRejectedPid: null, ...over,
});

afterEach(() => {
  cleanup();
  removeBridge();
  localStorage.clear();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  netStatus.set(null);
  resetVpnProbeForTest();
  refreshTeamSession();
});

describe('the VPN card reads the engine’s status', () => {
  it.each([
    ['connected', netRecord(), 'Connected', false, null],
    ['starting', netRecord({}, { state: 'starting', peer: null }), 'Connecting…', true, null],
    ['reconnecting', netRecord({}, { state: 'reconnecting' }), 'Reconnecting…', true, null],
    ['blocked with an error', netRecord({}, { state: 'blocked', error: { code: 'tunnel_unavailable', message: 'helper gone' } }),
      'Not connected — company traffic is blocked', true, 'helper gone'],
    ['switched off', netRecord({ enabled: false, active: false }, { state: 'off', peer: null }), 'Off', false, null],
    ['switched off while the engine still says connected', netRecord({ enabled: false }), 'Off', false, null],
  ])('%s', (_, raw, text, hint, error) => {
    const v = readVpnView(raw);
    expect(vpnStateText(v)).toBe(text);
    expect(vpnOfficeHint(v)).toBe(hint);
    expect(v.lastError).toBe(error);
  });

  it.each([
    ['a new configuration before the restart', { configured: true, restartRequired: true }, 'setting up'],
    ['a removed configuration before the restart', { configured: false, restartRequired: true, summary: null }, 'removing'],
    ['nothing pending', { restartRequired: false }, null],
  ])('%s', (_, over, restart) => {
    expect(readVpnView(netRecord(over)).restart).toBe(restart);
  });

  it('summarises the configuration, the handshake and the traffic', () => {
    expect(vpnSummaryRows(readVpnView(netRecord()))).toEqual([
      ['VPN server', 'vpn.studio.test:51820'], ['Server key', 'AbCdEf12…'], ['This device', '10.8.0.7/32'],
      ['Company network', '10.8.0.0/24'], ['Pre-shared key', 'Set'], ['Last handshake', '42 s ago'], ['Traffic', '2.0 KB in · 5.0 MB out'],
    ]);
    expect(vpnSummaryRows(readVpnView({ configured: false, summary: null }))).toEqual([]);
    expect(readVpnView('garbage')).toMatchObject({ configured: false, enabled: false, state: 'off', summary: null });
  });

  it.each([
    [{ warnings: ['MTU', 'Table'] }, 'Imported. Ignored from the file: MTU; Table.'],
    [{ warnings: [] }, null],
    [null, null],
  ])('an import answer %j notes %j', (answer, note) => {
    expect(importedNote(answer)).toBe(note);
  });

  it('gates studio requests on the engine’s state, not on a field it never sends', () => {
    netStatus.set(netRecord());
    expect(vpnWaiting()).toBe(false);
    netStatus.set(netRecord({}, { state: 'reconnecting' }));
    expect(vpnWaiting()).toBe(true);
    netStatus.set(netRecord({ enabled: false }, { state: 'off' }));
    expect(vpnWaiting()).toBe(false);
  });
});

describe('the VPN gateway probe', () => {
  const answering = (status: number) => vi.fn(async () => new Response(null, { status }));
  it.each([
    ['204 from the gateway', answering(204), true],
    ['any other answer', answering(200), false],
    ['a network failure', vi.fn(async () => { throw new TypeError('Failed to fetch'); }), false],
  ])('%s', async (_, fetcher, ok) => {
    expect(await probeVpnGateway(fetcher as unknown as typeof fetch)).toBe(ok);
    expect(fetcher).toHaveBeenCalledWith(VPN_PROBE_URL, expect.objectContaining({ cache: 'no-store' }));
  });

  it('gives up after 4 s without an answer', async () => {
    vi.useFakeTimers();
    const hanging = (_: string, init: RequestInit) => new Promise<Response>((_r, reject) => {
      init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    });
    const result = probeVpnGateway(hanging as unknown as typeof fetch);
    await vi.advanceTimersByTimeAsync(3999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe(false);
  });

  it('runs once, only when the VPN is active at start, and blocks studio requests when unanswered', async () => {
    const fetcher = answering(502);
    expect(probeOnceAtStart(netRecord({ active: false }), fetcher as unknown as typeof fetch)).toBeNull();
    await probeOnceAtStart(netRecord(), fetcher as unknown as typeof fetch);
    expect(probeOnceAtStart(netRecord(), fetcher as unknown as typeof fetch)).toBeNull();
    expect(fetcher).toHaveBeenCalledTimes(1);
    expect(vpnProbeBlock.get()).toBe(VPN_PROBE_BLOCK);
    netStatus.set(netRecord());
    expect(vpnBlockReason()).toBe(VPN_PROBE_BLOCK);
    netStatus.set(netRecord({ enabled: false }));
    expect(vpnBlockReason()).toBeNull();
  });
});

describe('tool pairing answers', () => {
  it.each([
    ['a list', [{ integration: 'maya', sessionId: 's1', label: 'Maya 2025 on ws-07', pairedAt: 5 }], [{ integration: 'maya', sessionId: 's1', label: 'Maya 2025 on ws-07', pairedAt: 5 }]],
    ['items', { items: [{ integration: 'unreal', id: 's2', createdAt: 9 }] }, [{ integration: 'unreal', sessionId: 's2', label: 's2', pairedAt: 9 }]],
    ['entries without a session or tool', { sessions: [{ integration: 'maya' }, { sessionId: 'x' }] }, []],
    ['no list at all', { error: 'x' }, []],
  ])('%s', (_, answer, want) => {
    expect(readPairings(answer)).toEqual(want);
  });

  it('shows the code to type and how long it lasts', () => {
    const code = readPairingCode({ code: 'K7Q-29X', expiresAt: 10 * 60_000 })!;
    expect(codeHint('painter', code, 0)).toBe('Enter K7Q-29X in Substance Painter within 10 min.');
    expect(readPairingCode({})).toBeNull();
  });
});

describe('company requests in Trash', () => {
  it.each([
    ['another person’s request is declined', { id: 'r1', title: 'Restore “Q3 plan”', requested_by: 'ben', status: 'pending' }, 'ana', 'decline', 'Decline'],
    ['the user’s own request is cancelled', { id: 'r2', title: 'Remove a board', requested_by: 'Ana', status: 'waiting_confirmation' }, 'ana', 'cancel', 'Cancel request'],
    ['one marked as the user’s', { id: 7, kind: 'transfer', mine: true }, null, 'cancel', 'Cancel request'],
  ])('%s', (_, row, me, decision, label) => {
    const [r] = readCompanyRequests([row], me);
    expect(decisionOf(r!)).toBe(decision);
    expect(decisionLabel(r!)).toBe(label);
  });

  it('keeps only requests still waiting', () => {
    const rows = [{ id: 'a', status: 'approved' }, { id: 'b', status: 'declined' }, { id: 'c' }, { title: 'no id' }];
    expect(readCompanyRequests({ requests: rows }, 'ana').map((r) => r.id)).toEqual(['c']);
  });
});

describe('the device record and usage counts', () => {
  it('sends a profile read while signed in to the team server, and nothing otherwise', () => {
    const send = vi.fn(async () => null);
    expect(sendDeviceRecord({ hostname: 'ws-07' }, send)).toBe(false);
    localStorage.setItem('novra.server.token', 'tok');
    localStorage.setItem('novra.server.user', 'ana');
    localStorage.setItem('novra.server.keep', '1');
    refreshTeamSession();
    expect(sendDeviceRecord({ hostname: 'ws-07' }, send)).toBe(true);
    expect(sendDeviceRecord(null, send)).toBe(false);
    expect(send).toHaveBeenCalledTimes(1);
    expect(send).toHaveBeenCalledWith({ hostname: 'ws-07' });
  });

  it.each([
    [{ group: 'privacy' }, 'settings.group.privacy'],
    [{ hit: 'device' }, 'settings.search.device'],
  ])('%j counts %s in the hub’s bucket', (how, name) => {
    const add = vi.fn();
    countSettingsOpen(how, add);
    expect(add).toHaveBeenCalledWith('_core', name, 1);
  });
});

describe('the cards on the screen', () => {
  let bridge: FakeBridge;
  let sideloaded: { id: string; manifest: { name: string }; version: string; status: string; sideload: boolean }[];
  beforeEach(() => {
    sideloaded = [];
    bridge = installBridge();
    bridge.on('plugin:app|version', () => '1.3.2').on('engine_api_version', () => '0.28.0')
      .on('get_settings', () => ({ launchAtLogin: false }))
      .on('agent_mcp_status', () => ({ enabled: false, listening: false, signedIn: true }))
      .on('get_device_profile', () => ({ hostname: 'ws-07' }))
      .on('get_plugins_state', () => sideloaded)
      .on('plugins_list_installed', () => sideloaded)
      .on('set_active_modules', () => null)
      .on('sideload_plugin', () => {
        sideloaded.push({ id: 'tally', manifest: { name: 'Tally' }, version: '0.2.0', status: 'ok', sideload: true });
        return { id: 'tally' };
      })
      .on('remove_sideloaded_plugin', () => {
        sideloaded = [];
        return null;
      });
  });

  const openConnections = async () => {
    render(<SettingsFrame section="connections" env={DESKTOP} />);
    await act(settle);
  };

  it('the VPN card switches the VPN and shows a failing command’s message', async () => {
    netStatus.set(netRecord());
    bridge.on('net_set_enabled', (a) => {
      if ((a as { enabled: boolean }).enabled) throw { code: 'helper_missing', message: 'The VPN helper is not installed.' };
      return netRecord({ enabled: false, active: false }, { state: 'off', peer: null });
    });
    await openConnections();
    const card = within(document.getElementById('setting-studiovpn')!);
    expect(card.getByText('Connected')).toBeTruthy();
    expect(card.getByText('vpn.studio.test:51820')).toBeTruthy();
    await act(async () => card.getByRole('button', { name: 'Turn off' }).click());
    await act(settle);
    expect(card.getByText('Off')).toBeTruthy();
    await act(async () => card.getByRole('button', { name: 'Turn on' }).click());
    await act(settle);
    expect(card.getByRole('alert').textContent).toBe('The VPN helper is not installed.');
  });

  it('the VPN card asks for a restart while one is needed', async () => {
    netStatus.set(netRecord({ restartRequired: true }));
    bridge.on('net_restart', () => null);
    await openConnections();
    const card = within(document.getElementById('setting-studiovpn')!);
    expect(card.getByText('Restart the app to finish setting up the company VPN')).toBeTruthy();
    await act(async () => card.getByRole('button', { name: 'Restart now' }).click());
    expect(bridge.callsOf('net_restart')).toHaveLength(1);
  });

  it('a chip added from a file is switched on at once, flips off, and leaves the list when removed', async () => {
    await reloadInstalledChips();
    await openConnections();
    const input = document.querySelector<HTMLInputElement>('#setting-localchips input[type="file"]')!;
    const file = new File([new Uint8Array([1, 2, 3])], 'tally.chip');
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    await act(settle);
    expect(JSON.parse(localStorage.getItem('novra.sideload.enabled')!)).toEqual(['tally']);
    const toggle = screen.getByRole('switch', { name: 'Use Tally' }) as HTMLInputElement;
    expect(toggle.checked).toBe(true);
    await act(async () => toggle.click());
    expect(JSON.parse(localStorage.getItem('novra.sideload.enabled')!)).toEqual([]);
    await act(async () => toggle.click());
    expect(JSON.parse(localStorage.getItem('novra.sideload.enabled')!)).toEqual(['tally']);
    vi.stubGlobal('confirm', () => true);
    const activations = bridge.callsOf('set_active_modules').length;
    await act(async () => screen.getByRole('button', { name: 'Remove' }).click());
    await act(settle);
    expect(JSON.parse(localStorage.getItem('novra.sideload.enabled')!)).toEqual([]);
    expect(bridge.callsOf('set_active_modules')).toHaveLength(activations);
    expect(bridge.callsOf('remove_sideloaded_plugin')).toHaveLength(1);
  });

  it('the integrations card pairs a tool, lists its sessions and revokes one', async () => {
    localStorage.setItem('novra.server.url', 'http://team.test');
    localStorage.setItem('novra.server.token', 'tok');
    localStorage.setItem('novra.server.user', 'ana');
    localStorage.setItem('novra.server.keep', '1');
    refreshTeamSession();
    let sessions: unknown[] = [];
    const asked: string[] = [];
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const path = new URL(url).pathname;
      asked.push(`${init.method ?? 'GET'} ${path} ${init.body ?? ''}`);
      if (path === '/v1/auth/pair/start') {
        sessions = [{ integration: 'maya', sessionId: 'm1', label: 'Maya on ws-07' }];
        return new Response(JSON.stringify({ code: 'K7Q-29X' }), { status: 200 });
      }
      if (path === '/v1/auth/pair/list') return new Response(JSON.stringify({ items: sessions }), { status: 200 });
      if (path === '/v1/auth/pair/revoke') return new Response(JSON.stringify({ error: 'That session is already gone.' }), { status: 404 });
      return new Response('{}', { status: 200 });
    });
    await openConnections();
    const card = within(document.getElementById('setting-integrations')!);
    await act(settle);
    const maya = within(document.querySelector<HTMLElement>('[data-tool="maya"]')!);
    await act(async () => maya.getByRole('button', { name: 'Pair' }).click());
    await act(settle);
    expect(maya.getByText('Enter K7Q-29X in Maya.')).toBeTruthy();
    expect(maya.getByText('Maya on ws-07')).toBeTruthy();
    await act(async () => maya.getByRole('button', { name: 'Revoke Maya on ws-07' }).click());
    await act(settle);
    expect(card.getByRole('alert').textContent).toBe('That session is already gone.');
    expect(asked).toContain('POST /v1/auth/pair/start {"integration":"maya"}');
    expect(asked).toContain('POST /v1/auth/pair/revoke {"sessionId":"m1"}');
  });

  it('Trash lists company requests waiting for confirmation, declines one and shows a failed decision', async () => {
    const before = cloudSession.state.get();
    cloudSession.state.set({ ...before, status: 'signedIn', email: 'ana@studio.test', userId: 'u-ana', companies: [], activeOrgId: 'org-1' });
    localStorage.setItem('novra.cloud.identity', JSON.stringify({ org: 'org-1', handle: 'ana', role: 'member' }));
    let waiting = [
      { id: 'r1', title: 'Restore “Q3 plan”', requested_by: 'ben', status: 'pending' },
      { id: 'r2', title: 'Remove the old board', requested_by: 'ana', status: 'pending' },
      { id: 'r3', title: 'Done already', requested_by: 'ben', status: 'approved' },
    ];
    bridge.on('cloud_rpc', (a) => {
      const { name, args } = a as { name: string; args: { p_id?: string; p_decision?: string } };
      if (name === 'chip_trash') return [];
      if (name === 'company_requests') return waiting;
      if (name === 'company_request_decide') {
        if (args.p_id === 'r2') throw { code: 'forbidden', message: 'Only the requester can cancel this.' };
        waiting = waiting.filter((w) => w.id !== args.p_id);
        return null;
      }
      throw `no rpc ${name}`;
    });
    try {
      render(<SettingsFrame section="trash" env={DESKTOP} />);
      await act(settle);
      const list = within(document.getElementById('company-requests')!);
      expect(list.getByText('Waiting for confirmation')).toBeTruthy();
      const rows = () => Array.from(document.querySelectorAll('#company-requests [data-request]')).map((e) => e.getAttribute('data-request'));
      expect(rows()).toEqual(['r1', 'r2']);
      await act(async () => within(document.querySelector<HTMLElement>('[data-request="r1"]')!).getByRole('button', { name: 'Decline' }).click());
      await act(settle);
      expect(rows()).toEqual(['r2']);
      await act(async () => within(document.querySelector<HTMLElement>('[data-request="r2"]')!).getByRole('button', { name: 'Cancel request' }).click());
      await act(settle);
      expect(list.getByRole('alert').textContent).toBe('Only the requester can cancel this.');
      const decided = bridge.callsOf('cloud_rpc').map((c) => c.args as { name: string; args: unknown }).filter((c) => c.name === 'company_request_decide');
      // Both are functions of the active company.
      expect(decided.map((c) => c.args)).toEqual([
        { p_org: 'org-1', p_id: 'r1', p_decision: 'decline', p_comment: null },
        { p_org: 'org-1', p_id: 'r2', p_decision: 'cancel', p_comment: null },
      ]);
      const listed = bridge.callsOf('cloud_rpc').map((c) => c.args as { name: string; args: unknown }).filter((c) => c.name === 'company_requests');
      expect(listed.map((c) => c.args)).toEqual([{ p_org: 'org-1' }, { p_org: 'org-1' }]);
    } finally {
      cloudSession.state.set(before);
    }
  });
});
