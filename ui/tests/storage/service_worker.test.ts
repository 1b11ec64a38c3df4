// The browser edition's service worker, run in a stand-in worker scope.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const SOURCE = fs.readFileSync(path.join(import.meta.dirname, '../../public/sw.js'), 'utf8');

interface Shown { title: string; options: Record<string, unknown> }
interface FakeWindow { url: string; focused: boolean; posted: unknown[] }

function worker(scriptUrl: string, windows: FakeWindow[] = []) {
  const handlers = new Map<string, (e: unknown) => void>();
  const shown: Shown[] = [];
  const opened: string[] = [];
  const log: string[] = [];
  let matchArgs: unknown = null;
  const scope = {
    location: { href: scriptUrl },
    addEventListener: (name: string, h: (e: unknown) => void) => handlers.set(name, h),
    skipWaiting: () => log.push('skipWaiting'),
    registration: { showNotification: async (title: string, options: Record<string, unknown>) => { shown.push({ title, options }); } },
    clients: {
      claim: async () => { log.push('claim'); },
      matchAll: async (args: unknown) => {
        matchArgs = args;
        return windows.map((w) => ({
          url: w.url,
          focus: async () => { w.focused = true; },
          postMessage: (m: unknown) => w.posted.push(m),
        }));
      },
      openWindow: async (url: string) => { opened.push(url); },
    },
  };
  new Function('self', SOURCE)(scope);
  const fire = async (name: string, event: Record<string, unknown>) => {
    const waits: Promise<unknown>[] = [];
    handlers.get(name)!({ ...event, waitUntil: (p: Promise<unknown>) => waits.push(p) });
    await Promise.all(waits);
  };
  return { fire, shown, opened, log, matchArgs: () => matchArgs, handlers };
}

const pushOf = (payload: unknown) => ({ data: { json: () => (typeof payload === 'string' ? JSON.parse(payload) : payload) } });

describe('the service worker', () => {
  it('takes over at once and claims the open pages, and has no fetch handler', async () => {
    const w = worker('https://app.test/sw.js');
    await w.fire('install', {});
    await w.fire('activate', {});
    expect(w.log).toEqual(['skipWaiting', 'claim']);
    expect(w.handlers.has('fetch')).toBe(false);
  });

  const target = { kind: 'chip', chipId: 'hr', route: 'leave/4' };
  it.each([
    { name: 'a full payload', url: 'https://app.test/sw.js', payload: { id: 7, title: 'Leave approved', chip: 'HR', target },
      title: 'HR', body: 'Leave approved', tag: 'novra-7', kept: target },
    { name: 'no chip: the name of the registration', url: 'https://app.test/sw.js?name=Studio%20North', payload: { id: 'a1', title: 'Hi' },
      title: 'Studio North', body: 'Hi', tag: 'novra-a1', kept: null },
    { name: 'no chip and no name: the product', url: 'https://app.test/sw.js', payload: { chip: '', title: '' },
      title: 'Novra', body: 'You have something new', tag: undefined, kept: null },
    { name: 'an unreadable payload counts as empty', url: 'https://app.test/sw.js', payload: '{nope',
      title: 'Novra', body: 'You have something new', tag: undefined, kept: null },
    { name: 'a payload that is no record counts as empty', url: 'https://app.test/sw.js', payload: [1, 2],
      title: 'Novra', body: 'You have something new', tag: undefined, kept: null },
  ])('a push: $name', async (c) => {
    const w = worker(c.url);
    await w.fire('push', pushOf(c.payload));
    expect(w.shown).toHaveLength(1);
    const { title, options } = w.shown[0]!;
    expect(title).toBe(c.title);
    expect(options.body).toBe(c.body);
    expect(options.tag).toBe(c.tag);
    expect(options.icon).toBe('/icons/icon-192.png');
    expect(options.badge).toBe('/icons/badge-96.png');
    expect((options.data as { target: unknown }).target).toEqual(c.kept);
  });

  it.each([
    { name: 'a window of its own origin is focused and told the target', windows: ['https://other.test/', 'https://app.test/x'],
      target, focused: [false, true], posted: [[], [{ type: 'novra-open-target', target }]], opened: [] },
    { name: 'without a target the window is only focused', windows: ['https://app.test/'],
      target: null, focused: [true], posted: [[]], opened: [] },
    { name: 'no window of its own: a new one at the deep link', windows: ['https://other.test/'],
      target, focused: [false], posted: [[]], opened: [`/#open=${encodeURIComponent(JSON.stringify(target))}`] },
    { name: 'no window and no target: the app itself', windows: [],
      target: null, focused: [], posted: [], opened: ['/'] },
  ])('a click: $name', async (c) => {
    const windows = c.windows.map((url) => ({ url, focused: false, posted: [] as unknown[] }));
    const w = worker('https://app.test/sw.js', windows);
    let closed = false;
    await w.fire('notificationclick', { notification: { data: { target: c.target }, close: () => { closed = true; } } });
    expect(closed).toBe(true);
    expect(w.matchArgs()).toEqual({ type: 'window', includeUncontrolled: true });
    expect(windows.map((x) => x.focused)).toEqual(c.focused);
    expect(windows.map((x) => x.posted)).toEqual(c.posted);
    expect(w.opened).toEqual(c.opened);
  });
});
