// The one retry procedure of the cloud client: database calls and stored-file
// downloads run under it. Outcomes are classified from the answer or from the
// failure's text; only refusals, and doubtful failures of calls that are safe
// to repeat, are tried again, with exponential back-off under a time budget.
import { Observable } from '../session/observable';

export const RETRY_BASE_MS = 500;
export const RETRY_CAP_MS = 30_000;
export const RETRY_ATTEMPTS = 6;
export const RETRY_BUDGET_MS = 90_000;
const RETRY_AFTER_CAP_S = 300;

export type Outcome =
  | { kind: 'ok' }
  | { kind: 'refused'; retryAfterS: number | null }
  | { kind: 'maybe'; retryAfterS: number | null; attempts: number }
  | { kind: 'fatal' };

function seconds(value: unknown): number | null {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n) || n < 0) return null;
  return Math.min(n, RETRY_AFTER_CAP_S);
}

export function isEnvelopeReply(answer: unknown): answer is { status: number; body: unknown } {
  return answer !== null && typeof answer === 'object' && typeof (answer as { status?: unknown }).status === 'number'
    && 'body' in answer;
}

export function classifyAnswer(answer: unknown): Outcome {
  if (!isEnvelopeReply(answer) || (answer.status !== 429 && answer.status !== 503)) return { kind: 'ok' };
  const body = answer.body as { retryAfter?: unknown; error?: { fields?: { retryAfter?: unknown } } } | null;
  const direct = body && typeof body === 'object' ? seconds(body.retryAfter) : null;
  const nested = body && typeof body === 'object' && body.error && typeof body.error === 'object'
    ? seconds(body.error.fields?.retryAfter) : null;
  return { kind: 'refused', retryAfterS: direct ?? nested };
}

const REFUSED = [/^pg:http_429/, /^pg:http_503/, /^storage:429/, /^storage:503/, /^cloud:over_request_rate_limit/,
  /^cloud:over_[a-z_]*rate_limit/, /^cloud:busy/];
const MAYBE_PREFIX = [/^pg:http_502/, /^pg:http_504/, /^storage:502/, /^storage:504/, /^cloud:network/, /^cloud:timeout/];
const MAYBE_TEXT = /timed out|timeout|econnreset|econnrefused|failed to fetch|networkerror|load failed/i;

export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

export function classifyFailure(failure: unknown): Outcome {
  const text = failureText(failure);
  const after = /retry after\s*(\d+)\s*s/i.exec(text);
  const retryAfterS = after ? seconds(Number(after[1])) : null;
  if (REFUSED.some((r) => r.test(text))) return { kind: 'refused', retryAfterS };
  if (text.startsWith('pg:57014') || /statement timeout/i.test(text)) return { kind: 'maybe', retryAfterS, attempts: 2 };
  if (MAYBE_PREFIX.some((r) => r.test(text)) || MAYBE_TEXT.test(text)) {
    return { kind: 'maybe', retryAfterS, attempts: RETRY_ATTEMPTS };
  }
  return { kind: 'fatal' };
}

// The delay before the retry that follows attempt `n` (from 0).
export function retryDelay(n: number, retryAfterS: number | null, random: () => number): number {
  const capN = Math.min(RETRY_CAP_MS, RETRY_BASE_MS * 2 ** n);
  if (retryAfterS !== null) return retryAfterS * 1000 + Math.floor(random() * Math.min(1000, capN));
  return Math.floor(random() * capN);
}

export interface RetryClock {
  now: () => number;
  sleep: (ms: number) => Promise<void>;
  random: () => number;
}

export const realClock: RetryClock = {
  now: () => Date.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: Math.random,
};

// Calls waiting for a retry right now, page-wide.
export const waitingCalls = new Observable<number>(0);

export async function withRetry<T>(run: () => Promise<T>, idempotent: boolean, clock: RetryClock = realClock): Promise<T> {
  const started = clock.now();
  for (let n = 0; ; n++) {
    let outcome: Outcome;
    let answer: T | undefined;
    let failure: unknown;
    let failed = false;
    try {
      answer = await run();
      outcome = classifyAnswer(answer);
    } catch (e) {
      failed = true;
      failure = e;
      outcome = classifyFailure(e);
    }
    const finish = (): T => {
      if (failed) throw failure;
      return answer as T;
    };
    if (outcome.kind === 'ok' || outcome.kind === 'fatal') return finish();
    if (outcome.kind === 'maybe' && !idempotent) return finish();
    const limit = outcome.kind === 'maybe' ? Math.min(RETRY_ATTEMPTS, outcome.attempts) : RETRY_ATTEMPTS;
    if (n + 1 >= limit) return finish();
    const delay = retryDelay(n, outcome.retryAfterS, clock.random);
    if (clock.now() - started + delay > RETRY_BUDGET_MS) return finish();
    waitingCalls.update((c) => c + 1);
    try {
      await clock.sleep(delay);
    } finally {
      waitingCalls.update((c) => c - 1);
    }
  }
}
