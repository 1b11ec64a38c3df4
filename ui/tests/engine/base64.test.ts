import { expect, it } from 'vitest';
import { bytesToBase64 } from '../../src/engine/base64';

it.each([0, 1, 2, 3, 4, 255, 0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 0x8000 + 7])('%i bytes read as Node.js writes them', (n) => {
  const bytes = new Uint8Array(n).map((_, i) => (i * 131 + 7) % 256);
  expect(bytesToBase64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
});
