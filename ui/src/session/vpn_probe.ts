// Whether this window's studio traffic really goes through the company VPN:
// when the VPN is active at start, the page asks an address under ".invalid"
// that only the VPN's local gateway answers. Without its 204, studio
// requests from this window are refused until the app restarts.
import { Observable } from './observable';

export const VPN_PROBE_URL = 'http://novra-gateway-probe.invalid/';
export const VPN_PROBE_TIMEOUT_MS = 4000;
export const VPN_PROBE_BLOCK =
  'Blocked for safety: the app couldn\u2019t confirm its window traffic is protected by the company VPN. Restart the app.';

// null until a probe failed; then the reason studio requests are refused.
export const vpnProbeBlock = new Observable<string | null>(null);

export async function probeVpnGateway(fetcher: typeof fetch = fetch, timeoutMs = VPN_PROBE_TIMEOUT_MS): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const r = await fetcher(VPN_PROBE_URL, { cache: 'no-store', signal: abort.signal });
    return r.status === 204;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

let probed = false;
// Runs once per page, on the first status that shows the VPN active and on.
export function probeOnceAtStart(status: unknown, fetcher: typeof fetch = fetch): Promise<void> | null {
  const s = status && typeof status === 'object' ? status as { active?: unknown; enabled?: unknown } : {};
  if (probed || s.active !== true || s.enabled !== true) return null;
  probed = true;
  return probeVpnGateway(fetcher).then((ok) => vpnProbeBlock.set(ok ? null : VPN_PROBE_BLOCK));
}

export function resetVpnProbeForTest(): void {
  probed = false;
  vpnProbeBlock.set(null);
}
