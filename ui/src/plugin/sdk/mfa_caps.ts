// The second sign-in step as chips use it: verify a code, read the state,
// and run a piece of work that the server may refuse until the person has
// verified recently, asking for the code and trying the work once more.
import { ServerHttpError } from '../../session/team_server';
import type { MfaState } from '../../server/identity';
import type { MfaVerified, MfaVerifyInput } from '../../server/team_mfa';

export type MfaErrorKind = 'stepUp' | 'enroll' | 'invalidCode' | 'locked' | 'unavailable';

const STEP_UP_CODES = new Set(['mfa_required', 'mfa_step_up_required', 'step_up_required']);
const ENROLL_CODES = new Set(['mfa_not_enrolled', 'mfa_enrollment_required']);
// Wrong codes the person may type before the work is given up.
export const STEP_UP_TRIES = 3;

// Failures of the team-server client, and the same failures as a chip's
// own client wraps them or as they cross a frame's channel: a status and
// the server's answer.
interface HttpFailure {
  status: number;
  body?: unknown;
}

function asFailure(e: unknown): HttpFailure | null {
  if (e instanceof ServerHttpError) return e;
  const f = e && typeof e === 'object' ? (e as { status?: unknown; body?: unknown }) : null;
  return f && typeof f.status === 'number' ? { status: f.status, body: f.body } : null;
}

function codeOf(e: HttpFailure): string | null {
  const body = e.body && typeof e.body === 'object' ? (e.body as { code?: unknown; error?: unknown }) : {};
  if (typeof body.code === 'string') return body.code;
  const inner = body.error && typeof body.error === 'object' ? (body.error as { code?: unknown }).code : undefined;
  return typeof inner === 'string' ? inner : null;
}

export function mfaErrorKind(e: unknown): MfaErrorKind | null {
  const f = asFailure(e);
  if (!f) return null;
  const code = codeOf(f);
  if (f.status === 423 || code === 'mfa_locked') return 'locked';
  if (code && STEP_UP_CODES.has(code)) return 'stepUp';
  if (code && ENROLL_CODES.has(code)) return 'enroll';
  if (code === 'mfa_invalid_code') return 'invalidCode';
  if (f.status === 501) return 'unavailable';
  return null;
}

export interface StepUpAsk {
  // The error of the last code typed, none the first time.
  error: string | null;
  // The chip on whose behalf the prompt asks, named in it.
  chipName?: string | null;
}

export interface MfaDeps {
  verify: (input: MfaVerifyInput) => Promise<MfaVerified>;
  status: () => Promise<unknown>;
  summary: () => MfaState | null;
  // The code the person typed, null when they gave up.
  ask: (ask: StepUpAsk) => Promise<string | null>;
  openSecurity: () => boolean;
  // Asks for the code and verifies it elsewhere (a chip frame's host page),
  // answering only whether it was verified; the code never comes here.
  stepUp?: () => Promise<boolean>;
}

// Asks for the code until one verifies, the person gives up or the tries run out.
export async function verifyWithAsk(deps: Pick<MfaDeps, 'ask' | 'verify'>, chipName: string | null = null): Promise<boolean> {
  let error: string | null = null;
  for (let i = 0; i < STEP_UP_TRIES; i++) {
    const code = await deps.ask({ error, chipName });
    if (code === null) return false;
    try {
      await deps.verify({ code });
      return true;
    } catch (e) {
      if (mfaErrorKind(e) !== 'invalidCode') throw e;
      error = e instanceof Error ? e.message : String(e);
    }
  }
  return false;
}

export function mfaCaps(deps: MfaDeps) {
  const stepUp = deps.stepUp ?? (() => verifyWithAsk(deps));
  return {
    verify: (input: MfaVerifyInput) => deps.verify(input),
    status: () => deps.status(),
    summary: (): MfaState | null => {
      const s = deps.summary();
      return s ? { ...s } : null;
    },
    errorKind: mfaErrorKind,
    openSecurity: () => deps.openSecurity(),
    withStepUp: async <T>(work: () => Promise<T>): Promise<T> => {
      try {
        return await work();
      } catch (e) {
        const kind = mfaErrorKind(e);
        if (kind === 'enroll') deps.openSecurity();
        if (kind !== 'stepUp') throw e;
        if (!(await stepUp())) throw e;
        return work();
      }
    },
  };
}

export type MfaCaps = ReturnType<typeof mfaCaps>;
