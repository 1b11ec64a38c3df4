import { afterEach, describe, expect, it } from 'vitest';
import { cleanName, dayOf, MOST_ENTRIES, UsageMeter, USAGE_KEY, type UsageDeps } from '../../src/usage/usage_meter';

afterEach(() => localStorage.clear());

function meter(over: Partial<UsageDeps> = {}) {
  let t = Date.UTC(2026, 11, 27, 10, 0, 0);
  const posts: { bucket: string; day: string; counts: Record<string, number> }[] = [];
  const m = new UsageMeter({
    user: () => 'ana', signedIn: () => true, now: () => t,
    post: async (bucket, day, counts) => { posts.push({ bucket, day, counts }); },
    status: (f) => (f as { status?: number }).status ?? null,
    ...over,
  });
  return { m, posts, advance: (ms: number) => { t += ms; }, now: () => t };
}

describe('names the meter counts', () => {
  it.each([
    ['Export PNG!', 'export_png'],
    ['  ..Tab.Home__', 'tab.home'],
    ['!!!', ''],
    ['x'.repeat(60), 'x'.repeat(45)],
  ])('%j -> %j', (name, want) => {
    expect(cleanName(name)).toBe(want);
  });
});

describe('the usage meter', () => {
  it('counts opening and active seconds, and stops 5 minutes after the last activity', () => {
    const { m, advance } = meter();
    m.start('main', false);
    m.setTargetNow({ bucket: 'demo', name: '' });
    advance(60_000);
    m.tick();
    advance(10 * 60_000);
    m.tick();
    const day = dayOf(Date.UTC(2026, 11, 27));
    expect(Object.fromEntries(m.entries())).toEqual({ [`ana|${day}|demo|opened`]: 1, [`ana|${day}|demo|seconds`]: 300 });
    m.activity();
    advance(15_000);
    m.tick();
    expect(m.entries().get(`ana|${day}|demo|seconds`)).toBe(315);
    expect(JSON.parse(localStorage.getItem(USAGE_KEY)!)[`ana|${day}|demo|opened`]).toBe(1);
  });

  it('refuses new keys once 2000 are held while existing ones still grow', () => {
    const { m } = meter();
    m.start('popout', false);
    for (let i = 0; i < MOST_ENTRIES; i++) m.add('b', `n${i}`);
    m.add('b', 'one_more');
    m.add('b', 'n0', 2);
    expect(m.entries().size).toBe(MOST_ENTRIES);
    expect([...m.entries()].find(([k]) => k.endsWith('|n0'))![1]).toBe(3);
  });

  it('sends at most 86400 and keeps the rest; batches of 32 names', async () => {
    const { m, posts } = meter();
    m.start('popout', false);
    m.add('demo', 'seconds', 90_000);
    for (let i = 0; i < 40; i++) m.add('other', `n${i}`);
    await m.send(false);
    expect(posts[0]).toMatchObject({ bucket: 'demo', counts: { seconds: 86_400 } });
    expect(posts.filter((p) => p.bucket === 'other').map((p) => Object.keys(p.counts).length)).toEqual([32, 8]);
    expect([...m.entries().values()]).toEqual([3600]);
  });

  it.each([
    { name: 'without a team-server session nothing is sent', signedIn: false, status: 0, posts: 0, kept: true },
    { name: 'a 400 drops the batch', signedIn: true, status: 400, posts: 1, kept: false },
    { name: 'another failure keeps the counts', signedIn: true, status: 500, posts: 1, kept: true },
    { name: 'a 404 pauses sending', signedIn: true, status: 404, posts: 1, kept: true },
  ])('$name', async ({ signedIn, status, posts: want, kept }) => {
    let sent = 0;
    const { m } = meter({
      signedIn: () => signedIn,
      post: async () => { sent++; throw { status }; },
    });
    m.start('popout', false);
    m.add('demo', 'x');
    await m.send(false);
    expect(sent).toBe(want);
    expect(m.entries().size).toBe(kept ? 1 : 0);
    if (status === 404) {
      await m.send(false);
      expect(sent).toBe(1);
      m.signedIn();
      await Promise.resolve();
      expect(sent).toBe(2);
    }
  });

  it('counts marked controls in the nearest bucket', () => {
    const { m } = meter();
    m.start('popout', false);
    document.body.innerHTML = '<div data-usage-bucket="demo"><span data-usage="Export"><b id="in">x</b></span></div>';
    m.markedClick(document.getElementById('in'));
    expect([...m.entries().keys()]).toEqual([`ana|${dayOf(Date.UTC(2026, 11, 27))}|demo|tool.export`]);
  });
});
