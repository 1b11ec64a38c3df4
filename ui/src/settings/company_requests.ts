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

export type RequestStatus = 'pending' | 'approved' | 'declined' | 'cancelled';

export interface CompanyRequestEntry extends CompanyRequest {
  detail: string | null;
  kind: string | null;
  status: RequestStatus;
  comment: string | null;
}

const STATUS_OF: Record<string, RequestStatus> = {
  pending: 'pending', waiting: 'pending', waiting_confirmation: 'pending', awaiting_confirmation: 'pending',
  approved: 'approved', accepted: 'approved', declined: 'declined', rejected: 'declined', cancelled: 'cancelled', canceled: 'cancelled',
};

// Every request of the company as owners and administrators see them on
// Help & support: waiting ones first (oldest first, so none waits long),
// then the decided ones, newest first. Unknown states are left out.
export function readCompanyRequestEntries(answer: unknown, me: string | null): CompanyRequestEntry[] {
  const r = record(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(r.requests) ? r.requests : Array.isArray(r.items) ? r.items : [];
  const out = list.flatMap((x): CompanyRequestEntry[] => {
    const q = record(x);
    const id = text(q.id) ?? (typeof q.id === 'number' ? String(q.id) : null);
    const status = STATUS_OF[text(q.status)?.toLowerCase() ?? 'pending'];
    if (!id || !status) return [];
    const by = text(q.requested_by) ?? text(q.requestedBy) ?? text(q.created_by);
    const mine = q.mine === true || q.is_mine === true || (me !== null && by !== null && by.toLowerCase() === me.toLowerCase());
    return [{
      id, mine, by, status, at: timeOf(q.created_at ?? q.createdAt),
      title: text(q.title) ?? text(q.summary) ?? text(q.label) ?? text(q.kind) ?? 'Company request',
      detail: text(q.detail) ?? text(q.body) ?? text(q.description), kind: text(q.kind), comment: text(q.comment),
    }];
  });
  const pending = out.filter((q) => q.status === 'pending').sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
  const decided = out.filter((q) => q.status !== 'pending').sort((a, b) => (b.at ?? 0) - (a.at ?? 0));
  return [...pending, ...decided];
}

export const STATUS_LABELS: Record<RequestStatus, string> = {
  pending: 'Waiting for confirmation', approved: 'Approved', declined: 'Declined', cancelled: 'Cancelled',
};
