// The usage meter: counts per user, day, bucket and name of how often screens
// and chips are opened, how long they are actively in front of the user and
// which marked controls are clicked, sent in batches to the team server.
import { readJson, writeKey } from '../storage/local_store';

export const USAGE_KEY = 'novra.usage.v1';
export const CORE_BUCKET = '_core';
const BUCKET_RULE = /^[A-Za-z0-9._-]{1,128}$/;
const LONGEST_NAME = 45;
export const MOST_ENTRIES = 2000;
const TICK_MS = 15_000;
const IDLE_MS = 5 * 60_000;
const SEND_MS = 60_000;
const DAYS_KEPT = 7;
const NAMES_PER_POST = 32;
const LARGEST_VALUE = 86_400;
const PAUSE_AFTER_404_MS = 30 * 60_000;
const TARGET_DELAY_MS = 400;
const KEEP_ABOVE = 0.05;

export interface UsageTarget {
  bucket: string;
  name: string;
}

export interface UsageDeps {
  user: () => string | null;
  signedIn: () => boolean;
  post: (bucket: string, day: string, counts: Record<string, number>, survive: boolean) => Promise<unknown>;
  status: (failure: unknown) => number | null;
  now?: () => number;
  random?: () => number;
}

export function cleanName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9_.]+/g, '_').replace(/^[_.]+|[_.]+$/g, '').slice(0, LONGEST_NAME);
}

export const dayOf = (ms: number): string => new Date(ms).toISOString().slice(0, 10);
const round1 = (n: number) => Math.round(n * 10) / 10;

export class UsageMeter {
  private mode: 'main' | 'popout' | null = null;
  private readonly counters = new Map<string, number>();
  private target: UsageTarget | null = null;
  private lastTick = 0;
  private lastActivity = 0;
  private focused = true;
  private visible = true;
  private sending = false;
  private pausedUntil = 0;
  private pendingTarget: ReturnType<typeof setTimeout> | null = null;
  private readonly timers: ReturnType<typeof setInterval>[] = [];
  private readonly deps: UsageDeps;

  constructor(deps: UsageDeps) {
    this.deps = deps;
  }

  private now(): number {
    return (this.deps.now ?? Date.now)();
  }

  entries(): Map<string, number> {
    return new Map(this.counters);
  }

  private store(): void {
    if (this.mode === 'main') writeKey(USAGE_KEY, JSON.stringify(Object.fromEntries(this.counters)));
  }

  add(bucket: string, name: string, amount = 1, at = this.now()): void {
    const user = this.deps.user();
    if (!this.mode || !user || !BUCKET_RULE.test(bucket) || !(typeof amount === 'number' && Number.isFinite(amount) && amount > 0)) return;
    const clean = cleanName(name);
    if (clean === '') return;
    const key = `${user}|${dayOf(at)}|${bucket}|${clean}`;
    const held = this.counters.get(key);
    if (held === undefined && this.counters.size >= MOST_ENTRIES) return;
    this.counters.set(key, (held ?? 0) + amount);
    this.store();
  }

  private names(t: UsageTarget): { opened: string; seconds: string } {
    const p = t.name ? `${t.name}.` : '';
    return { opened: `${p}opened`, seconds: `${p}seconds` };
  }

  tick(): void {
    const previous = this.lastTick;
    const now = this.now();
    this.lastTick = now;
    if (!this.target || !this.visible || !this.focused) return;
    const span = Math.min(now, this.lastActivity + IDLE_MS) - previous;
    if (span > 0) this.add(this.target.bucket, this.names(this.target).seconds, round1(span / 1000), previous);
  }

  activity(): void {
    this.lastActivity = this.now();
  }

  setTargetNow(next: UsageTarget | null): void {
    const same = next && this.target && next.bucket === this.target.bucket && next.name === this.target.name;
    if (same || (!next && !this.target)) return;
    this.tick();
    this.target = next;
    if (next) this.add(next.bucket, this.names(next).opened, 1);
  }

  setTarget(next: UsageTarget | null): void {
    if (this.pendingTarget) clearTimeout(this.pendingTarget);
    this.pendingTarget = setTimeout(() => {
      this.pendingTarget = null;
      this.setTargetNow(next);
    }, TARGET_DELAY_MS);
  }

  start(mode: 'main' | 'popout', withListeners = true): void {
    if (this.mode) return;
    this.mode = mode;
    this.lastTick = this.now();
    this.lastActivity = this.now();
    if (mode === 'main') {
      const stored = readJson<Record<string, unknown>>(USAGE_KEY, {});
      if (stored && typeof stored === 'object') {
        for (const [k, v] of Object.entries(stored)) if (typeof v === 'number' && Number.isFinite(v) && v > 0) this.counters.set(k, v);
      }
    }
    if (withListeners) this.listen();
  }

  private listen(): void {
    const opts = { capture: true, passive: true } as const;
    const act = () => this.activity();
    for (const t of ['keydown', 'pointerdown', 'pointermove', 'wheel']) window.addEventListener(t, act, opts);
    window.addEventListener('click', (e) => {
      this.activity();
      this.markedClick(e.target);
    }, opts);
    window.addEventListener('focus', () => {
      this.tick();
      this.focused = true;
      this.activity();
    });
    window.addEventListener('blur', () => {
      this.tick();
      this.focused = false;
    });
    document.addEventListener('visibilitychange', () => {
      this.tick();
      this.visible = document.visibilityState !== 'hidden';
      if (!this.visible) void this.send(this.mode === 'popout');
    });
    window.addEventListener('pagehide', () => {
      this.tick();
      void this.send(true);
    });
    this.timers.push(setInterval(() => this.tick(), TICK_MS));
    const schedule = () => {
      const t = setTimeout(() => {
        void this.send(false);
        schedule();
      }, SEND_MS * (0.8 + 0.4 * (this.deps.random ?? Math.random)()));
      this.timers.push(t as unknown as ReturnType<typeof setInterval>);
    };
    schedule();
  }

  markedClick(target: EventTarget | null): void {
    const el = target instanceof Element ? target.closest('[data-usage]') : null;
    if (!el) return;
    const bucket = el.closest('[data-usage-bucket]')?.getAttribute('data-usage-bucket') ?? this.target?.bucket;
    if (bucket) this.add(bucket, `tool.${el.getAttribute('data-usage') ?? ''}`, 1);
  }

  // A team-server sign-in ends any pause and sends at once.
  signedIn(): void {
    this.pausedUntil = 0;
    void this.send(false);
  }

  async send(survive: boolean): Promise<void> {
    const user = this.deps.user();
    if (!this.mode || this.sending || !user || !this.deps.signedIn() || this.now() < this.pausedUntil) return;
    this.sending = true;
    try {
      const oldest = dayOf(this.now() - DAYS_KEPT * 86_400_000);
      const groups = new Map<string, [string, number][]>();
      for (const [key, value] of this.counters) {
        const [u, day, bucket, name] = key.split('|') as [string, string, string, string];
        if (day < oldest) {
          this.counters.delete(key);
          continue;
        }
        if (u !== user) continue;
        const sent = Math.min(LARGEST_VALUE, round1(value));
        if (sent === 0) continue;
        const g = `${day}|${bucket}`;
        groups.set(g, [...(groups.get(g) ?? []), [name, sent]]);
      }
      for (const [g, names] of groups) {
        const [day, bucket] = g.split('|') as [string, string];
        for (let i = 0; i < names.length; i += NAMES_PER_POST) {
          const batch = names.slice(i, i + NAMES_PER_POST);
          try {
            await this.deps.post(bucket, day, Object.fromEntries(batch), survive);
          } catch (failure) {
            const status = this.deps.status(failure);
            if (status === 404) {
              this.pausedUntil = this.now() + PAUSE_AFTER_404_MS;
              return;
            }
            if (status !== 400) return;
          }
          for (const [name, sent] of batch) {
            const key = `${user}|${day}|${bucket}|${name}`;
            const rest = (this.counters.get(key) ?? 0) - sent;
            if (rest > KEEP_ABOVE) this.counters.set(key, rest);
            else this.counters.delete(key);
          }
        }
      }
    } finally {
      this.store();
      this.sending = false;
    }
  }
}
