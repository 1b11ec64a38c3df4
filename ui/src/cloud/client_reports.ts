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

export interface ReportDeps {
  rpc: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  signedIn: () => boolean;
  org: () => string | null;
  state: () => Record<string, unknown>;
  random?: () => number;
}

const WAITING_LIMIT = 50;
const PER_HEARTBEAT = 10;

// The page's reports to the cloud: a heartbeat with the client's state and
// the errors waiting, and single errors sent at once once a heartbeat went
// through.
export class ClientReports {
  readonly kept: ErrorRecord[] = [];
  private waiting: ErrorRecord[] = [];
  private readonly recent = new Map<string, number>();
  private beat: Promise<void> | null = null;
  private beatDone = false;
  private nextDueSecs = 900;
  private readonly deps: ReportDeps;

  constructor(deps: ReportDeps) {
    this.deps = deps;
  }

  waitingCount(): number {
    return this.waiting.length;
  }

  heartbeatSucceeded(): boolean {
    return this.beatDone;
  }

  // Seconds until the next heartbeat, varied by up to a fifth either way.
  nextDelaySecs(): number {
    return this.nextDueSecs * (0.8 + 0.4 * (this.deps.random ?? Math.random)());
  }

  report(r: ErrorRecord, now = Date.now()): boolean {
    const key = repeatKey(r);
    const last = this.recent.get(key);
    if (last !== undefined && now - last < REPEAT_MS) return false;
    if (this.recent.size > KEYS_LIMIT) this.recent.clear();
    this.recent.set(key, now);
    this.kept.push(r);
    if (this.kept.length > KEPT) this.kept.splice(0, this.kept.length - KEPT);
    if (this.deps.signedIn() && this.beatDone && !this.beat) void this.sendOne(r);
    else this.queue([r]);
    return true;
  }

  private queue(records: ErrorRecord[], front = false): void {
    this.waiting = front ? [...records, ...this.waiting] : [...this.waiting, ...records];
    if (this.waiting.length > WAITING_LIMIT) this.waiting = this.waiting.slice(-WAITING_LIMIT);
  }

  private async sendOne(r: ErrorRecord): Promise<void> {
    try {
      await this.deps.rpc('report_client_error', { p_install_id: installId(), p_org: this.deps.org(), p_error: r });
    } catch (failure) {
      this.queue([r], true);
      const text = failure instanceof Error ? failure.message : String(failure);
      if (text.includes('install_unknown') || text.includes('P0002')) {
        this.beatDone = false;
        void this.heartbeat();
      }
    }
  }

  // One heartbeat at a time; callers during a run share it.
  heartbeat(): Promise<void> {
    if (!this.deps.signedIn()) return Promise.resolve();
    this.beat ??= this.runHeartbeat().finally(() => {
      this.beat = null;
    });
    return this.beat;
  }

  private async runHeartbeat(): Promise<void> {
    const errors = this.waiting.splice(0, PER_HEARTBEAT);
    const org = this.deps.org();
    const send = (p_org: string | null) => this.deps.rpc('report_client_state',
      { p_install_id: installId(), p_org, p_state: { ...this.deps.state(), errors } });
    try {
      let answer: unknown;
      try {
        answer = await send(org);
      } catch (failure) {
        const text = failure instanceof Error ? failure.message : String(failure);
        if (!(org && text.includes('42501'))) throw failure;
        answer = await send(null);
      }
      this.beatDone = true;
      const next = (answer as { next_secs?: unknown } | null)?.next_secs;
      this.nextDueSecs = Math.max(60, typeof next === 'number' && Number.isFinite(next) ? next : 900);
    } catch {
      this.queue(errors, true);
      console.warn('[client-state] heartbeat failed');
    }
  }
}

export const clientReports = new ClientReports({
  rpc: (name, args) => api.cloud.rpc({ name, args }),
  signedIn: () => cloudSession.state.get().status === 'signedIn',
  org: () => cloudSession.state.get().activeOrgId,
  state: () => clientStateOf(),
});

let clientStateOf: () => Record<string, unknown> = () => ({});
// The heartbeat's picture of the client, set by the page at start.
export function describeClientWith(describe: () => Record<string, unknown>): void {
  clientStateOf = describe;
}
