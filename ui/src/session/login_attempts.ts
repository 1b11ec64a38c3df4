// Team-server sign-in attempts: three failures in a row start a 5-minute
// hold; once it is over the count starts again at three.
export const MAX_ATTEMPTS = 3;
export const HOLD_MS = 5 * 60 * 1000;

export interface AttemptState {
  failures: number;
  holdUntil: number | null;
}

export const FRESH_ATTEMPTS: AttemptState = { failures: 0, holdUntil: null };

export function afterFailure(state: AttemptState, now: number): AttemptState {
  const current = holdOver(state, now);
  const failures = current.failures + 1;
  if (failures >= MAX_ATTEMPTS) return { failures, holdUntil: now + HOLD_MS };
  return { failures, holdUntil: null };
}

export function afterSuccess(): AttemptState {
  return FRESH_ATTEMPTS;
}

// A hold that has run out resets the count.
export function holdOver(state: AttemptState, now: number): AttemptState {
  return state.holdUntil !== null && now >= state.holdUntil ? FRESH_ATTEMPTS : state;
}

export function isHeld(state: AttemptState, now: number): boolean {
  return state.holdUntil !== null && now < state.holdUntil;
}

export function attemptsLeft(state: AttemptState): number {
  return Math.max(0, MAX_ATTEMPTS - state.failures);
}

// "Too many attempts. Try again in 4:59."
export function holdMessage(state: AttemptState, now: number): string {
  const left = Math.min(HOLD_MS / 1000, Math.max(0, Math.ceil(((state.holdUntil ?? now) - now) / 1000)));
  const minutes = Math.floor(left / 60);
  const seconds = String(left % 60).padStart(2, '0');
  return `Too many attempts. Try again in ${minutes}:${seconds}.`;
}
