// What the company VPN's status means for requests to the studio network:
// a blocking reason refuses them at once, and a network failure while the
// VPN is on but not yet connected gets a message that says so.
import { netStatus } from '../session/net_status';
import { vpnProbeBlock } from '../session/vpn_probe';

export const VPN_NOT_CONNECTED =
  'The company VPN isn\u2019t connected yet \u2014 retrying. (In the office? Turn Company VPN off in Settings.)';

interface VpnView {
  enabled?: unknown;
  connected?: unknown;
  state?: unknown;
  status?: { state?: unknown } | null;
  blockReason?: unknown;
}

function view(): VpnView {
  const s = netStatus.get();
  return s && typeof s === 'object' ? (s as VpnView) : {};
}

export function vpnBlockReason(): string | null {
  const v = view();
  if (v.enabled === true && vpnProbeBlock.get()) return vpnProbeBlock.get();
  return v.enabled === true && typeof v.blockReason === 'string' && v.blockReason !== '' ? v.blockReason : null;
}

export function vpnWaiting(): boolean {
  const v = view();
  // The engine's record carries the state under `status`.
  const state = v.status && typeof v.status === 'object' ? v.status.state : v.state;
  return v.enabled === true && v.connected !== true && state !== 'connected';
}
