import { expect, it } from 'vitest';
import {
  afterFailure, afterSuccess, attemptsLeft, FRESH_ATTEMPTS, HOLD_MS, holdMessage, holdOver, isHeld,
} from '../../src/session/login_attempts';

it('holds after three failures in a row, counts down, and starts again at three', () => {
  let s = FRESH_ATTEMPTS;
  s = afterFailure(s, 0);
  expect([attemptsLeft(s), isHeld(s, 0)]).toEqual([2, false]);
  s = afterFailure(s, 1000);
  expect([attemptsLeft(s), isHeld(s, 1000)]).toEqual([1, false]);
  s = afterFailure(s, 2000);
  expect(isHeld(s, 2000)).toBe(true);
  expect(holdMessage(s, 2000)).toBe('Too many attempts. Try again in 5:00.');
  expect(holdMessage(s, 2000 + 1000)).toBe('Too many attempts. Try again in 4:59.');
  expect(holdMessage(s, 2000 + HOLD_MS - 9000)).toBe('Too many attempts. Try again in 0:09.');
  expect(isHeld(s, 2000 + HOLD_MS - 1)).toBe(true);
  expect(isHeld(s, 2000 + HOLD_MS)).toBe(false);
  const after = holdOver(s, 2000 + HOLD_MS);
  expect(attemptsLeft(after)).toBe(3);
  expect(attemptsLeft(afterFailure(s, 2000 + HOLD_MS))).toBe(2);
});

it('a success clears the count', () => {
  const s = afterFailure(afterFailure(FRESH_ATTEMPTS, 0), 0);
  expect(attemptsLeft(afterSuccess())).toBe(3);
  expect(attemptsLeft(s)).toBe(1);
});
