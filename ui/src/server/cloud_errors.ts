// How failures of the cloud side reach callers that expect the team
// server's errors: a status, a message and a body {error, code}.
import { ServerHttpError } from '../session/team_server';
import { isEnvelopeReply } from '../cloud/retry';
import { serverErrorMessage } from './http_core';

const PG_STATUS: Record<string, number> = {
  '28000': 401, '42501': 403, P0002: 404, '23503': 409, '23505': 409, '23514': 409, '22023': 400, '22P02': 400,
  '0A000': 501, '54000': 413, CL429: 429, CL409: 409, '53100': 507,
};
const MFA_CODES = new Set(['mfa_verification_failed', 'mfa_invalid_code', 'mfa_challenge_expired']);

const failure = (status: number, message: string, code: string, extra: Record<string, unknown> = {}) =>
  new ServerHttpError(status, message, { error: message, code, ...extra });

export function toServerError(error: unknown): unknown {
  if (error instanceof ServerHttpError) return error;
  const text = error instanceof Error ? error.message : typeof error === 'string' ? error : null;
  if (text === null) return error;
  if (text.startsWith('cloud:not_signed_in:') || text.startsWith('cloud:network:')) return error;
  const cloud = /^cloud:([a-z0-9_]+): ?([\s\S]*)$/.exec(text);
  if (cloud) {
    const [, code, message] = cloud as unknown as [string, string, string];
    if (code === 'over_request_rate_limit') return failure(429, message, code);
    return failure(400, message, MFA_CODES.has(code) ? 'mfa_invalid_code' : code);
  }
  const rule = /^pg:([^:\s]+): forbidden_by_rule (\S+): ?([\s\S]*)$/.exec(text);
  if (rule) return failure(403, rule[3]!, 'forbidden_by_rule', { rule: rule[2] });
  const pg = /^pg:([^:\s]+): ?([\s\S]*)$/.exec(text);
  if (pg) {
    const [, state, message] = pg as unknown as [string, string, string];
    return failure(PG_STATUS[state] ?? 500, message, /^[a-z_]+$/.test(message) ? message : state);
  }
  return error;
}

// An envelope reply as the team-server callers read it.
export function fromEnvelope<T = unknown>(answer: unknown): T {
  if (!isEnvelopeReply(answer)) throw new ServerHttpError(502, 'The cloud sent an unreadable reply', answer);
  if (answer.status >= 400) {
    throw new ServerHttpError(answer.status, serverErrorMessage(answer.status, answer.body), answer.body);
  }
  if (answer.status === 204) return undefined as T;
  return answer.body as T;
}

// Runs a cloud implementation of a team-server operation, its failures
// turned into the team server's errors.
export async function viaCloud<T>(run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (e) {
    throw toServerError(e);
  }
}
