import { expect, it } from 'vitest';
import { protocolSatisfied } from '../../src/engine/protocol';

it.each([
  ['0.27.9', true], ['0.28.0', true], ['0.28.1', false], ['1.0.0', false], ['0.x.5', true], ['', true],
  ['0.29.0', false], ['0.28', true],
])('requirement %s against 0.28.0 is met: %s', (required, met) => {
  expect(protocolSatisfied(required)).toBe(met);
});

it('reads an absent requirement as met', () => {
  expect(protocolSatisfied(undefined)).toBe(true);
  expect(protocolSatisfied(null, '1.2.3')).toBe(true);
});
