// The tool pairings of the team-server account, as the Tool integrations
// card lists them: one row per known tool, with its paired sessions.
export const TOOLS = [
  { id: 'unreal', label: 'Unreal Engine' },
  { id: 'painter', label: 'Substance Painter' },
  { id: 'maya', label: 'Maya' },
] as const;

export interface PairedSession {
  integration: string;
  sessionId: string;
  label: string;
  pairedAt: number | null;
}

export interface PairingCode {
  code: string;
  expiresAt: number | null;
}

const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const time = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

// The list answer as the server gives it: a list, or one under `items` or `sessions`.
export function readPairings(answer: unknown): PairedSession[] {
  const r = record(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(r.items) ? r.items : Array.isArray(r.sessions) ? r.sessions : [];
  return list.flatMap((x) => {
    const s = record(x);
    const integration = typeof s.integration === 'string' ? s.integration : '';
    const sessionId = typeof s.sessionId === 'string' ? s.sessionId : typeof s.id === 'string' ? s.id : '';
    if (!integration || !sessionId) return [];
    const label = typeof s.label === 'string' && s.label ? s.label : typeof s.device === 'string' && s.device ? s.device : sessionId;
    return [{ integration, sessionId, label, pairedAt: time(s.pairedAt ?? s.createdAt) }];
  });
}

export function readPairingCode(answer: unknown): PairingCode | null {
  const r = record(answer);
  const code = typeof r.code === 'string' ? r.code : typeof r.pairingCode === 'string' ? r.pairingCode : '';
  return code ? { code, expiresAt: time(r.expiresAt) } : null;
}

export const sessionsOf = (all: PairedSession[], tool: string) => all.filter((s) => s.integration === tool);

export function codeHint(tool: string, code: PairingCode, now = Date.now()): string {
  const label = TOOLS.find((t) => t.id === tool)?.label ?? tool;
  const left = code.expiresAt !== null ? Math.max(0, Math.round((code.expiresAt - now) / 60_000)) : null;
  return `Enter ${code.code} in ${label}${left !== null ? ` within ${left} min` : ''}.`;
}
