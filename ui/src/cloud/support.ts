// Support requests to the cloud: a ticket (with diagnostics when the user
// allows it), its attachments, diagnostics alone, and the checks on
// attachments.
import { bytesToBase64 } from '../engine/base64';

export const NOT_SIGNED_IN = 'cloud:not_signed_in: sign in to Novra Cloud to contact support';
export const MAX_ATTACHMENT_BYTES = 4 * 1024 * 1024;
export const MAX_ATTACHMENTS = 10;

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
    return this.deps.rpc('support_attach', {
      p_id: ticketId, p_name: file.name, p_mime: file.type || 'application/octet-stream', p_data: bytesToBase64(file.bytes),
    });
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
