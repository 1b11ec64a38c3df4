// Company requests waiting for confirmation, as the Trash card lists them:
// a request someone else made can be declined, one of the user's own can be
// cancelled.
export interface CompanyRequest {
  id: string;
  title: string;
  mine: boolean;
  by: string | null;
  at: number | null;
}

const record = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null);
const WAITING = new Set(['pending', 'waiting', 'waiting_confirmation', 'awaiting_confirmation']);

function timeOf(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v;
  if (typeof v === 'string') {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

// Only requests still waiting are kept; one without an id cannot be decided.
export function readCompanyRequests(answer: unknown, me: string | null): CompanyRequest[] {
  const r = record(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(r.requests) ? r.requests : Array.isArray(r.items) ? r.items : [];
  return list.flatMap((x) => {
    const q = record(x);
    const id = text(q.id) ?? (typeof q.id === 'number' ? String(q.id) : null);
    const status = text(q.status)?.toLowerCase() ?? 'pending';
    if (!id || !WAITING.has(status)) return [];
    const by = text(q.requested_by) ?? text(q.requestedBy) ?? text(q.created_by);
    const mine = q.mine === true || q.is_mine === true || (me !== null && by !== null && by.toLowerCase() === me.toLowerCase());
    const title = text(q.title) ?? text(q.summary) ?? text(q.label) ?? text(q.kind) ?? 'Company request';
    return [{ id, title, mine, by, at: timeOf(q.created_at ?? q.createdAt) }];
  });
}

export const decisionOf = (r: CompanyRequest): 'cancel' | 'decline' => (r.mine ? 'cancel' : 'decline');
export const decisionLabel = (r: CompanyRequest): string => (r.mine ? 'Cancel request' : 'Decline');
