// Support requests to the cloud: a ticket (with diagnostics when the user
// allows it), its attachments, diagnostics alone, and the checks on
// attachments.
import { bytesToBase64 } from '../engine/base64';

export const NOT_SIGNED_IN = 'cloud:not_signed_in: sign in to Novra Cloud to contact support';
export const MAX_ATTACHMENT_BYTES = 4 * 1024 * 1024;
export const MAX_ATTACHMENTS = 10;
// The cloud's own refusal of a file type it does not keep.
export const NOT_ATTACHABLE = '22023: attach an image, PDF, text or zip file';

const ATTACH_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'pdf', 'txt', 'log', 'csv', 'json', 'zip'];

export function attachableType(name: string, mime: string): boolean {
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  if (ATTACH_EXTENSIONS.includes(ext)) return true;
  const m = mime.toLowerCase();
  return m.startsWith('image/') || m.startsWith('text/') || m === 'application/pdf' || m === 'application/json'
    || m === 'application/zip' || m === 'application/x-zip-compressed';
}

// The form's refusal of the files picked, or null when all may go.
export function attachmentRefusal(files: readonly { name: string; size: number; type: string }[]): string | null {
  if (files.length > MAX_ATTACHMENTS) return 'Up to 10 files.';
  for (const f of files) {
    if (f.size === 0) return `${f.name} is empty.`;
    if (f.size > MAX_ATTACHMENT_BYTES) return `${f.name} is over 4 MB.`;
    if (!attachableType(f.name, f.type)) return `${f.name}: attach an image, PDF, text or zip file.`;
  }
  return null;
}

export interface TicketInput {
  subject: string;
  body: string;
  chip?: string | null;
  priority?: string;
  kind?: string;
  topic?: string;
  contact?: { method: string; whatsapp?: string };
}

export interface SupportDeps {
  rpc: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  org: () => string | null;
  installId: () => string;
  diagnostics: () => Record<string, unknown>;
}

export function ticketOf(input: TicketInput, installId: string, diagnostics: Record<string, unknown> | null): Record<string, unknown> {
  const ticket: Record<string, unknown> = {
    subject: input.subject.trim(), body: input.body.trim(), chip: input.chip ?? null,
    priority: input.priority ?? 'normal', kind: input.kind ?? 'support', install_id: installId, diagnostics,
  };
  if (input.topic !== undefined) ticket.topic = input.topic;
  if (input.contact !== undefined) {
    ticket.contact = {
      method: input.contact.method,
      whatsapp: input.contact.method === 'whatsapp' ? (input.contact.whatsapp ?? '').trim() : null,
    };
  }
  return ticket;
}

export class SupportClient {
  private readonly deps: SupportDeps;

  constructor(deps: SupportDeps) {
    this.deps = deps;
  }

  private company(): string {
    const org = this.deps.org();
    if (!org) throw new Error(NOT_SIGNED_IN);
    return org;
  }

  createTicket(input: TicketInput, withDiagnostics: boolean): Promise<unknown> {
    const org = this.company();
    const diagnostics = withDiagnostics ? this.deps.diagnostics() : null;
    return this.deps.rpc('support_create_ticket', { p_org: org, p_ticket: ticketOf(input, this.deps.installId(), diagnostics) });
  }

  // One file of a ticket; its bytes travel as Base64.
  attach(ticketId: string, file: { name: string; type: string; bytes: Uint8Array }): Promise<unknown> {
    this.company();
    if (!attachableType(file.name, file.type)) return Promise.reject(new Error(NOT_ATTACHABLE));
    return this.deps.rpc('support_attach', {
      p_id: ticketId, p_name: file.name, p_mime: file.type || 'application/octet-stream', p_data: bytesToBase64(file.bytes),
    });
  }

  async myTickets(): Promise<TicketSummary[]> {
    return ticketsOf(await this.deps.rpc('my_support_tickets', { p_org: this.company() }));
  }

  async ticket(id: string): Promise<TicketThread | null> {
    this.company();
    return ticketThreadOf(await this.deps.rpc('my_support_ticket', { p_id: id }));
  }

  reply(id: string, body: string): Promise<unknown> {
    this.company();
    const text = body.trim();
    if (text === '') return Promise.reject(new Error('Write a reply first.'));
    return this.deps.rpc('support_reply', { p_id: id, p_body: text });
  }

  // One attachment of a ticket, as the desk keeps it.
  attachment(id: string): Promise<unknown> {
    this.company();
    return this.deps.rpc('support_attachment', { p_id: id });
  }

  // The user's own moves on a ticket: closing or reopening it, rating the
  // answer, and agreeing to be contacted on WhatsApp about it.
  setStatus(id: string, action: string): Promise<unknown> {
    this.company();
    return this.deps.rpc('support_set_status', { p_id: id, p_action: action });
  }

  rate(id: string, csat: number, comment: string | null = null): Promise<unknown> {
    this.company();
    const text = comment?.trim() ?? '';
    return this.deps.rpc('support_rate', { p_id: id, p_csat: csat, p_comment: text === '' ? null : text });
  }

  whatsappConsent(id: string, consent: boolean): Promise<unknown> {
    this.company();
    return this.deps.rpc('support_whatsapp_consent', { p_id: id, p_consent: consent });
  }

  async deskInfo(): Promise<DeskInfo> {
    this.company();
    return deskInfoOf(await this.deps.rpc('support_desk_info', {}));
  }

  async helpBooks(): Promise<HelpEntry[]> {
    this.company();
    return helpEntriesOf(await this.deps.rpc('help_books', {}));
  }

  // An empty query finds nothing, without asking.
  async helpSearch(query: string): Promise<HelpEntry[]> {
    this.company();
    const q = query.trim();
    if (q === '') return [];
    return helpEntriesOf(await this.deps.rpc('help_search', { p_q: q }));
  }

  async helpPage(id: string): Promise<HelpPage | null> {
    this.company();
    return helpPageOf(await this.deps.rpc('help_page', { p_id: id }));
  }

  sendDiagnostics(ticket: string | null): Promise<unknown> {
    const org = this.company();
    return this.deps.rpc('support_send_diagnostics', {
      p_org: org, p_ticket: ticket, p_install_id: this.deps.installId(), p_payload: this.deps.diagnostics(),
    });
  }
}

// The id of a ticket as the cloud answers its creation: the id itself, or a
// record holding it.
export function ticketIdOf(answer: unknown): string | null {
  if (typeof answer === 'string' && answer !== '') return answer;
  const id = answer && typeof answer === 'object' ? (answer as { id?: unknown }).id : undefined;
  return typeof id === 'string' && id !== '' ? id : typeof id === 'number' ? String(id) : null;
}

// What the support desk's answers hold, read defensively: fields that are
// missing or of another type read as absent.
const str = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);
const idText = (v: unknown): string | null => (typeof v === 'number' ? String(v) : str(v));
const list = (v: unknown): unknown[] => {
  if (Array.isArray(v)) return v;
  const rows = v && typeof v === 'object' ? (v as { rows?: unknown; items?: unknown }).rows ?? (v as { items?: unknown }).items : undefined;
  return Array.isArray(rows) ? rows : [];
};
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});

export interface TicketSummary { id: string; subject: string; status: string; updatedAt: string | null; unread: number }
export interface TicketMessage { from: string; body: string; at: string | null; staff: boolean }
export interface TicketThread { id: string; subject: string; status: string; messages: TicketMessage[] }
export interface DeskInfo { notice: string | null; status: string | null; email: string | null; hours: string | null; whatsapp: string | null }
export interface HelpEntry { id: string; title: string; summary: string | null }
export interface HelpPage { id: string; title: string; body: string }

export function ticketsOf(answer: unknown): TicketSummary[] {
  return list(answer).flatMap((row) => {
    const r = rec(row);
    const id = idText(r.id);
    if (id === null) return [];
    const unread = typeof r.unread === 'number' ? r.unread : typeof r.unread_count === 'number' ? r.unread_count : r.unread === true ? 1 : 0;
    return [{ id, subject: str(r.subject) ?? '(no subject)', status: str(r.status) ?? 'open', updatedAt: str(r.updated_at) ?? str(r.updatedAt), unread: Math.max(0, Math.floor(unread)) }];
  });
}

export const unreadCount = (tickets: readonly TicketSummary[]): number => tickets.reduce((n, t) => n + t.unread, 0);

export function ticketThreadOf(answer: unknown): TicketThread | null {
  const r = rec(answer);
  const t = rec(r.ticket ?? r);
  const id = idText(t.id);
  if (id === null) return null;
  const messages = list(r.messages ?? t.messages ?? r.replies ?? t.replies).flatMap((m) => {
    const x = rec(m);
    const body = str(x.body);
    if (body === null) return [];
    const staff = x.staff === true || x.author_kind === 'staff' || x.from_staff === true;
    return [{ from: str(x.author_name) ?? str(x.from) ?? (staff ? 'Support' : 'You'), body, at: str(x.created_at) ?? str(x.at), staff }];
  });
  return { id, subject: str(t.subject) ?? '(no subject)', status: str(t.status) ?? 'open', messages };
}

export function deskInfoOf(answer: unknown): DeskInfo {
  const r = rec(answer);
  return { notice: str(r.notice) ?? str(r.status_notice), status: str(r.status), email: str(r.email), hours: str(r.hours), whatsapp: str(r.whatsapp) };
}

export function helpEntriesOf(answer: unknown): HelpEntry[] {
  return list(answer).flatMap((row) => {
    const r = rec(row);
    const id = idText(r.id);
    const title = str(r.title) ?? str(r.name);
    return id === null || title === null ? [] : [{ id, title, summary: str(r.summary) ?? str(r.description) }];
  });
}

export function helpPageOf(answer: unknown): HelpPage | null {
  const r = rec(answer);
  const id = idText(r.id);
  if (id === null) return null;
  return { id, title: str(r.title) ?? str(r.name) ?? '', body: str(r.body) ?? str(r.markdown) ?? str(r.text) ?? '' };
}
