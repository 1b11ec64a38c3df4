// What the Company VPN card shows, read from the answer of net_status (and
// the "net-status" event, which carries the same record).
export type VpnState = 'off' | 'starting' | 'connected' | 'reconnecting' | 'blocked';

export interface VpnSummary {
  endpoint: string;
  serverKeyFingerprint: string;
  addresses: string[];
  allowedIPs: string[];
  hasPresharedKey: boolean;
}

export interface VpnView {
  configured: boolean;
  enabled: boolean;
  state: VpnState;
  // Set while the app must restart to finish setting up or removing the VPN.
  restart: 'setting up' | 'removing' | null;
  lastError: string | null;
  summary: VpnSummary | null;
  handshakeAgeSec: number | null;
  rxBytes: number | null;
  txBytes: number | null;
}

const STATES: readonly VpnState[] = ['off', 'starting', 'connected', 'reconnecting', 'blocked'];
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : null);
const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});

function errorText(e: unknown): string | null {
  if (typeof e === 'string' && e !== '') return e;
  const r = record(e);
  for (const k of ['message', 'detail', 'code']) if (typeof r[k] === 'string' && r[k] !== '') return r[k] as string;
  return null;
}

export function readVpnView(raw: unknown): VpnView {
  const s = record(raw);
  const status = record(s.status);
  const peer = record(status.peer);
  const sum = s.summary && typeof s.summary === 'object' ? record(s.summary) : null;
  const configured = s.configured === true;
  const state = STATES.find((x) => x === status.state) ?? 'off';
  return {
    configured,
    enabled: s.enabled === true,
    state,
    restart: s.restartRequired === true ? (configured ? 'setting up' : 'removing') : null,
    lastError: errorText(status.error),
    summary: sum && {
      endpoint: typeof sum.endpoint === 'string' ? sum.endpoint : '',
      serverKeyFingerprint: typeof sum.serverKeyFingerprint === 'string' ? sum.serverKeyFingerprint : '',
      addresses: texts(sum.addresses),
      allowedIPs: texts(sum.allowedIPs),
      hasPresharedKey: sum.hasPresharedKey === true,
    },
    handshakeAgeSec: count(peer.handshakeAgeSec),
    rxBytes: count(peer.rxBytes),
    txBytes: count(peer.txBytes),
  };
}

export const VPN_STATE_TEXT: Record<VpnState, string> = {
  off: 'Off', starting: 'Connecting…', connected: 'Connected', reconnecting: 'Reconnecting…',
  blocked: 'Not connected — company traffic is blocked',
};

// The state shown: a switched-off VPN reads "Off" whatever the engine last said.
export const vpnStateText = (v: VpnView): string => VPN_STATE_TEXT[v.enabled ? v.state : 'off'];

export const vpnOfficeHint = (v: VpnView): boolean => v.enabled && v.state !== 'connected';

export function bytesText(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v >= 10 ? Math.round(v) : v.toFixed(1)} ${units[u]}`;
}

export function ageText(sec: number): string {
  if (sec < 60) return `${Math.round(sec)} s ago`;
  if (sec < 3600) return `${Math.floor(sec / 60)} min ago`;
  if (sec < 86_400) return `${Math.floor(sec / 3600)} h ago`;
  return `${Math.floor(sec / 86_400)} days ago`;
}

// The configuration's summary as label and value rows.
export function vpnSummaryRows(v: VpnView): [string, string][] {
  const s = v.summary;
  if (!s) return [];
  const rows: [string, string][] = [
    ['VPN server', s.endpoint || '—'],
    ['Server key', s.serverKeyFingerprint ? `${s.serverKeyFingerprint}…` : '—'],
    ['This device', s.addresses.join(', ') || '—'],
    ['Company network', s.allowedIPs.join(', ') || '—'],
    ['Pre-shared key', s.hasPresharedKey ? 'Set' : 'Not set'],
  ];
  if (v.handshakeAgeSec !== null) rows.push(['Last handshake', ageText(v.handshakeAgeSec)]);
  if (v.rxBytes !== null && v.txBytes !== null) rows.push(['Traffic', `${bytesText(v.rxBytes)} in · ${bytesText(v.txBytes)} out`]);
  return rows;
}

export function importedNote(answer: unknown): string | null {
  const warnings = texts(record(answer).warnings);
  return warnings.length ? `Imported. Ignored from the file: ${warnings.join('; ')}.` : null;
}
