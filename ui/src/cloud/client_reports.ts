// Error records of the page for the cloud: kept for diagnostics and sent
// while the cloud session is signed in. Repeats of one failure within a
// minute are dropped.
import { cloudSession } from '../session/cloud_session';
import { readKey, writeKey } from '../storage/local_store';
import { api } from '../engine/api';

const INSTALL_KEY = 'novra.installId';
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i;
const CHIP_ID = /^[a-z0-9][a-z0-9_-]{0,39}$/;
const REPEAT_MS = 60_000;
const KEYS_LIMIT = 500;
const KEPT = 30;

export interface ErrorRecord {
  stage: string;
  message: string;
  stack: string | null;
  chip_id: string | null;
  chip_version: string | null;
  route: string;
  request_id: string | null;
  at: string;
}

export function installId(): string {
  const held = readKey(INSTALL_KEY);
  if (held && UUID.test(held)) return held;
  const fresh = crypto.randomUUID();
  writeKey(INSTALL_KEY, fresh);
  return fresh;
}

export function errorRecord(input: { stage: string; message?: string; stack?: string; chipId?: string; chipVersion?: string;
  route?: string; requestId?: string }, now = new Date()): ErrorRecord {
  const route = input.route ?? (typeof location !== 'undefined' ? (location.hash || location.pathname) : '');
  return {
    stage: input.stage,
    message: (input.message || '(no message)').slice(0, 500),
    stack: input.stack ? input.stack.slice(0, 4000) : null,
    chip_id: input.chipId && CHIP_ID.test(input.chipId) ? input.chipId : null,
    chip_version: input.chipVersion ? input.chipVersion.slice(0, 40) : null,
    route: route.split('?')[0]!.slice(0, 200),
    request_id: input.requestId ? input.requestId.slice(0, 80) : null,
    at: now.toISOString(),
  };
}

export function repeatKey(r: ErrorRecord): string {
  const first = r.message.split('\n')[0]!.replace(/\d+/g, '#');
  return `${r.stage}|${r.chip_id ?? ''}|${first}`.slice(0, 200);
}

export class ClientReports {
  readonly kept: ErrorRecord[] = [];
  private readonly recent = new Map<string, number>();
  private readonly send: (r: ErrorRecord) => Promise<unknown>;
  private readonly signedIn: () => boolean;

  constructor(send: (r: ErrorRecord) => Promise<unknown>, signedIn: () => boolean) {
    this.send = send;
    this.signedIn = signedIn;
  }

  report(r: ErrorRecord, now = Date.now()): boolean {
    const key = repeatKey(r);
    const last = this.recent.get(key);
    if (last !== undefined && now - last < REPEAT_MS) return false;
    if (this.recent.size > KEYS_LIMIT) this.recent.clear();
    this.recent.set(key, now);
    this.kept.push(r);
    if (this.kept.length > KEPT) this.kept.splice(0, this.kept.length - KEPT);
    if (this.signedIn()) void this.send(r).catch(() => {});
    return true;
  }
}

export const clientReports = new ClientReports(
  (r) => {
    const s = cloudSession.state.get();
    return api.cloud.rpc({ name: 'report_client_error', args: { p_install_id: installId(), p_org: s.activeOrgId, p_error: r } });
  },
  () => cloudSession.state.get().status === 'signedIn',
);
