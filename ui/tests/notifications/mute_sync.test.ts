import { afterEach, describe, expect, it } from 'vitest';
import { MERGED_PREFIX, MuteSync, type MuteContext } from '../../src/notifications/mute_sync';

afterEach(() => localStorage.clear());

function setup(opts: { cloud: string[] | Error; local: string[]; merged?: boolean; setFails?: boolean }) {
  let local = [...opts.local];
  let ctx: MuteContext | null = { user: 'u1', org: 'o1' };
  const sent: string[][] = [];
  if (opts.merged) localStorage.setItem(`${MERGED_PREFIX}u1.o1`, '1');
  const sync = new MuteSync({
    get: async () => {
      if (opts.cloud instanceof Error) throw opts.cloud;
      return opts.cloud;
    },
    set: async (list) => {
      sent.push(list);
      if (opts.setFails) throw new Error('refused');
    },
    local: () => local,
    setLocal: (list) => { local = list; },
    context: () => ctx,
  });
  return { sync, sent, local: () => local, setLocal: (l: string[]) => { local = l; }, setCtx: (c: MuteContext | null) => { ctx = c; } };
}

describe('the cloud mute list', () => {
  it.each([
    { name: 'the first merge unites both lists and sends the union', cloud: ['b', 'c'], local: ['a', 'b'], merged: false,
      want: ['a', 'b', 'c'], sent: [['a', 'b', 'c']], flag: '1' },
    { name: 'a first merge that changes nothing sends nothing', cloud: ['a', 'b'], local: ['b', 'a'], merged: false,
      want: ['a', 'b'], sent: [], flag: '1' },
    { name: 'once merged, the cloud list replaces the local one', cloud: ['c'], local: ['a', 'b'], merged: true,
      want: ['c'], sent: [], flag: '1' },
    { name: 'a failed read changes nothing', cloud: new Error('Function notif_mutes_get is not allowed'), local: ['a'], merged: false,
      want: ['a'], sent: [], flag: null },
    { name: 'a failed send keeps the union and does not mark the merge', cloud: ['b'], local: ['a'], merged: false, setFails: true,
      want: ['a', 'b'], sent: [['a', 'b']], flag: null },
  ])('$name', async (c) => {
    const t = setup(c);
    await t.sync.sync();
    expect(t.local()).toEqual(c.want);
    expect(t.sent).toEqual(c.sent);
    expect(localStorage.getItem(`${MERGED_PREFIX}u1.o1`)).toBe(c.flag);
  });

  it('drops an answer that comes after the company changed', async () => {
    const t = setup({ cloud: ['x'], local: ['a'] });
    const running = t.sync.sync();
    t.setCtx({ user: 'u1', org: 'o2' });
    await running;
    expect(t.local()).toEqual(['a']);
    expect(localStorage.length).toBe(0);
  });

  it('runs once per user and company, then sends local changes that differ from the last synced list', async () => {
    const t = setup({ cloud: ['b'], local: ['b'] });
    await t.sync.sync();
    await t.sync.sync();
    expect(t.sent).toEqual([]);
    t.setLocal(['b', 'a']);
    t.sync.localChanged();
    await Promise.resolve();
    expect(t.sent).toEqual([['a', 'b']]);
    t.sync.localChanged();
    await Promise.resolve();
    expect(t.sent).toEqual([['a', 'b']]);
    // outside cloud mode nothing is sent
    t.setCtx(null);
    t.setLocal([]);
    t.sync.localChanged();
    expect(t.sent).toHaveLength(1);
  });
});
