import { describe, expect, it } from 'vitest';
import { addBack, finish, moveBy, moveTo, remove, resetTo, resize, startCustomising } from '../../src/home/customise';
import { effectiveItems, layoutDocId, layoutsEqual, readLayout, standardLayout, withOptions, type Layout } from '../../src/home/layout';
import { companyDefault, ownLayout, saveOwnLayout, type ChipDataClient, type LayoutDoc } from '../../src/home/layout_store';
import { columnsFor, nearestSize, spanOf, widgetOf, type Audience } from '../../src/home/widgets';
import { ServerHttpError } from '../../src/session/team_server';

const MEMBER: Audience = { joiner: false, cloudAdmin: false, finance: false, hrOrLead: false };
const LEAD: Audience = { ...MEMBER, hrOrLead: true };
const ADMIN: Audience = { ...MEMBER, cloudAdmin: true };
const layout = (items: [string, 's' | 'm' | 'l'][], hidden: string[] = []): Layout => ({ v: 1, items: items.map(([id, size]) => ({ id, size })), hidden });
const ids = (l: { id: string }[]) => l.map((i) => i.id);

describe('reading a stored layout', () => {
  it.each([
    ['not an object', 'x', null],
    ['no item list', { items: 'a' }, null],
    ['an array', [], null],
    ['empty', { items: [] }, layout([])],
  ])('%s', (_, raw, want) => {
    expect(readLayout(raw)).toEqual(want);
  });

  it('keeps valid, first-seen ids, brings unknown sizes to m, and cleans hidden and options', () => {
    const r = readLayout({
      items: [{ id: 'chips', size: 'xl' }, { id: 'Chips', size: 's' }, { id: 'chips', size: 'l' }, { id: '-bad', size: 's' }, { id: 7 },
        { id: 'holidays', size: 's', opts: { regions: ['tt', 'gb'], 'bad key!': 1, n: Infinity, ok: true, obj: {}, long: Array(13).fill('x') } }],
      hidden: ['timeoff', 'chips', 'timeoff', 'x y', 3],
    })!;
    expect(r.items).toEqual([{ id: 'chips', size: 'm' }, { id: 'Chips', size: 's' }, { id: 'holidays', size: 's', opts: { regions: ['tt', 'gb'], ok: true } }]);
    expect(r.hidden).toEqual(['timeoff']);
  });

  it('keeps at most 40 items and 12 options', () => {
    const items = Array.from({ length: 50 }, (_, i) => ({ id: `w${i}`, size: 's' }));
    const opts = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [`k${i}`, i]));
    const r = readLayout({ items: [{ id: 'a', size: 's', opts }, ...items] })!;
    expect(r.items).toHaveLength(40);
    expect(Object.keys(r.items[0]!.opts!)).toHaveLength(12);
  });
});

describe('sizes and the grid', () => {
  it.each([
    ['chips', 'm', 'm'], ['timeoff', 'l', 'm'], ['whosin', 's', 'm'], ['holidays', 'l', 'm'], ['setup', 's', 'm'], ['approvals', 'l', 'l'],
  ])('%s asked at %s shows at %s', (id, asked, shown) => {
    expect(nearestSize(widgetOf(id)!, asked as 's' | 'm' | 'l')).toBe(shown);
  });
  it.each([[1280, 3, 18], [1150, 3, 18], [1149, 2, 18], [760, 2, 18], [759, 1, 14]])('%d px wide: %d columns, gap %d', (w, c, g) => {
    expect(columnsFor(w)).toEqual({ columns: c, gap: g });
  });
  it.each([['s', 3, 1], ['m', 3, 2], ['l', 3, 3], ['l', 2, 2], ['m', 1, 1]])('%s in %d columns spans %d', (s, c, span) => {
    expect(spanOf(s as 's' | 'm' | 'l', c)).toBe(span);
  });
});

describe('which widgets show', () => {
  it('gives each audience its standard layout', () => {
    expect(ids(standardLayout(MEMBER).items)).toEqual(['announcements', 'timeoff', 'whosin', 'holidays', 'calendar', 'chips']);
    expect(standardLayout(MEMBER).items.at(-1)).toEqual({ id: 'chips', size: 's' });
    expect(ids(standardLayout(LEAD).items)).toEqual(['announcements', 'approvals', 'whosin', 'timeoff', 'calendar', 'holidays', 'chips']);
    expect(ids(standardLayout({ ...ADMIN, joiner: true }).items).slice(0, 3)).toEqual(['welcome', 'setup', 'filings']);
    expect(ids(standardLayout({ ...MEMBER, finance: true }).items)[0]).toBe('filings');
  });

  it('shows a stored chips item of size xl at m, and drops widgets the user may not see', () => {
    const stored = readLayout({ items: [{ id: 'chips', size: 'xl' }, { id: 'approvals', size: 's' }, { id: 'gone', size: 's' }] })!;
    const shown = effectiveItems(stored, MEMBER);
    expect(shown[0]).toEqual({ id: 'chips', size: 'm' });
    expect(ids(shown)).not.toContain('approvals');
    expect(ids(shown)).not.toContain('gone');
  });

  it('appends, at its default size, a widget the layout neither places nor hides', () => {
    const shown = effectiveItems(layout([['chips', 'l'], ['announcements', 's']], ['whosin', 'timeoff', 'calendar']), MEMBER);
    expect(shown).toEqual([{ id: 'chips', size: 'l' }, { id: 'announcements', size: 's' }, { id: 'holidays', size: 's' }]);
  });

  it('merges the options of one widget into the applying layout', () => {
    const base = layout([['chips', 'l']]);
    const next = withOptions(base, effectiveItems(base, MEMBER), 'holidays', { regions: ['gb'] });
    expect(next.items.find((i) => i.id === 'holidays')).toEqual({ id: 'holidays', size: 's', opts: { regions: ['gb'] } });
  });

  it.each([['ana', 'ana'], ['ana@studio.tt', 'ana_studio.tt'], ['', 'me'], ['x'.repeat(120), 'x'.repeat(100)], ['a b/c', 'a_b_c']])('the document of %j is %j', (u, id) => {
    expect(layoutDocId(u)).toBe(id);
  });
});

describe('customising', () => {
  const applying = layout([['announcements', 'm'], ['timeoff', 's'], ['whosin', 'm']], ['calendar']);

  it('starts from the applying layout with the effective items it lacks', () => {
    const w = startCustomising(applying, MEMBER);
    expect(ids(w.copy.items)).toEqual(['announcements', 'timeoff', 'whosin', 'holidays', 'chips']);
    expect(w.start).toEqual(w.copy);
  });

  it.each([
    ['timeoff', 1, ['timeoff', 'announcements', 'whosin', 'holidays', 'chips'], 'My time off moved to position 1 of 5.'],
    ['announcements', 99, ['timeoff', 'whosin', 'holidays', 'chips', 'announcements'], 'Announcements moved to position 5 of 5.'],
    ['chips', -3, ['chips', 'announcements', 'timeoff', 'whosin', 'holidays'], 'Your chips moved to position 1 of 5.'],
  ])('moves %s to %d', (id, to, order, say) => {
    const s = moveTo(startCustomising(applying, MEMBER), MEMBER, id, to);
    expect(ids(effectiveItems(s.working.copy, MEMBER))).toEqual(order);
    expect(s.say).toBe(say);
  });

  it('moves by arrow steps, clamped at the ends', () => {
    let w = startCustomising(applying, MEMBER);
    w = moveBy(w, MEMBER, 'announcements', -1).working;
    expect(ids(w.copy.items)[0]).toBe('announcements');
    w = moveBy(w, MEMBER, 'announcements', 1).working;
    expect(ids(w.copy.items).slice(0, 2)).toEqual(['timeoff', 'announcements']);
  });

  it('keeps the place of an item the user cannot see while moving the others', () => {
    const w = startCustomising(layout([['approvals', 's'], ['chips', 'l'], ['timeoff', 's']]), MEMBER);
    const moved = moveTo(w, MEMBER, 'timeoff', 1).working.copy;
    expect(ids(moved.items).slice(0, 3)).toEqual(['approvals', 'timeoff', 'chips']);
  });

  it('resizes, removes and adds back with their announcements', () => {
    let w = startCustomising(applying, MEMBER);
    const r = resize(w, 'whosin', 'l');
    expect(r.say).toBe("Who's in today is now large.");
    w = r.working;
    const gone = remove(w, 'chips');
    expect(gone.say).toBe('Your chips removed. Add it back from Add widgets.');
    expect(gone.working.copy.hidden).toEqual(['calendar', 'chips']);
    expect(ids(effectiveItems(gone.working.copy, MEMBER))).not.toContain('chips');
    const back = addBack(gone.working, 'calendar');
    expect(back.working.copy.hidden).toEqual(['chips']);
    expect(back.working.copy.items.at(-1)).toEqual({ id: 'calendar', size: 'm' });
  });

  it.each([
    ['no change', (w: ReturnType<typeof startCustomising>) => w, true, { write: false, say: 'No changes to save.' }],
    ['a change', (w: ReturnType<typeof startCustomising>) => resize(w, 'whosin', 'l').working, true, 'layout'],
    ['a reset kept, with an own layout', (w: ReturnType<typeof startCustomising>) => resetTo(w, standardLayout(MEMBER), false).working, true,
      { write: true, layout: null, say: 'Home layout saved.' }],
    ['a reset kept, without an own layout', (w: ReturnType<typeof startCustomising>) => resetTo(w, standardLayout(MEMBER), false).working, false,
      { write: false, say: 'No changes to save.' }],
    ['a reset then a change', (w: ReturnType<typeof startCustomising>) => remove(resetTo(w, standardLayout(MEMBER), false).working, 'chips').working, true, 'layout'],
  ])('Done after %s', (_, change, hadOwn, want) => {
    const w = change(startCustomising(applying, MEMBER));
    const r = finish(w, standardLayout(MEMBER), hadOwn);
    if (want === 'layout') expect(r).toEqual({ write: true, layout: w.copy, say: 'Home layout saved.' });
    else expect(r).toEqual(want);
  });

  it('announces which default a reset used', () => {
    const w = startCustomising(applying, MEMBER);
    expect(resetTo(w, applying, true).say).toBe('Reset to the company default. Choose Done to keep it.');
    expect(resetTo(w, applying, false).say).toBe('Reset to the standard default. Choose Done to keep it.');
  });

  it('compares hidden sets without order', () => {
    expect(layoutsEqual(layout([['chips', 'l']], ['a', 'b']), layout([['chips', 'l']], ['b', 'a']))).toBe(true);
    expect(layoutsEqual(layout([['chips', 'l']]), layout([['chips', 'm']]))).toBe(false);
  });
});

describe('stored layouts', () => {
  const doc = (id: string, owner: string | null, updatedAt: number, items: [string, 's' | 'm' | 'l'][] | 'bad'): LayoutDoc =>
    ({ id, owner, updatedAt, body: { layout: items === 'bad' ? 'bad' : layout(items), savedAt: updatedAt } });

  it('takes the newest document the user owns', () => {
    const docs = [doc('ana', 'ana', 10, [['chips', 's']]), doc('ana.x1', 'ana', 20, [['timeoff', 's']]), doc('ben', 'ben', 30, [['whosin', 'm']])];
    expect(ids(ownLayout(docs, 'ana')!.items)).toEqual(['timeoff']);
    expect(ownLayout(docs, 'cy')).toBeNull();
  });

  it('takes as company default the newest valid layout an administrator wrote, ties by id', () => {
    const docs = [doc('a', 'boss', 10, [['chips', 's']]), doc('b', 'ana', 40, [['timeoff', 's']]), doc('c', 'boss', 30, 'bad'),
      doc('d', 'boss', 20, [['whosin', 'm']]), doc('e', 'boss', 20, [['calendar', 'm']])];
    expect(ids(companyDefault(docs, new Set(['boss']))!.items)).toEqual(['calendar']);
    expect(companyDefault(docs, new Set())).toBeNull();
  });

  it('writes the local copy first and retries a refused new document once under a fresh id', async () => {
    const puts: string[] = [];
    const client: ChipDataClient = {
      list: async () => [],
      put: async (_c, _col, id) => {
        puts.push(id);
        if (puts.length === 1) throw new ServerHttpError(403, 'taken', null);
      },
    };
    const id = await saveOwnLayout(client, 'ana@x', layout([['chips', 'l']]), null, 5);
    expect(puts[0]).toBe('ana_x');
    expect(id).toMatch(/^ana_x\.[0-9a-z]{6}$/);
    expect(puts[1]).toBe(id);
    expect(JSON.parse(localStorage.getItem('novra.home.layout.ana@x')!)).toEqual(layout([['chips', 'l']]));
    // An existing document is not renamed on refusal.
    await expect(saveOwnLayout({ ...client, put: async () => { throw new ServerHttpError(403, 'no', null); } }, 'ana@x', null, 'ana_x'))
      .rejects.toThrow('no');
    expect(localStorage.getItem('novra.home.layout.ana@x')).toBe('null');
  });
});
