// A flow API of fixed answers by "METHOD path" for the flow chip's screen
// tests; an answer may be a function of the body, anything else is a 404.
import { vi } from 'vitest';
import { installDataSdk } from './data_chip_sdk';

export type Answer = (body: unknown) => unknown;

export function flowApi(answers: Record<string, Answer | unknown>, extra: Parameters<typeof installDataSdk>[0] = {}) {
  const call = vi.fn(async (method: string, path: string, body?: unknown) => {
    const a = answers[`${method} ${path}`];
    if (a === undefined) throw new Error(`HTTP 404 for ${method} ${path}`);
    return typeof a === 'function' ? (a as Answer)(body) : a;
  });
  installDataSdk({ ...extra, caps: { ...extra.caps, flow: { call } } });
  return call;
}
