import { describe, expect, it } from 'vitest';
import { chipTabs, tabSlots } from '../../src/chips/chip_tabs';
import type { InstalledChip } from '../../src/chips/installed_chips';

const chip = (id: string, tab: unknown, extra: Partial<InstalledChip> = {}): InstalledChip => ({
  id, status: 'ok', manifest: { name: `${id} chip`, surfaces: tab === undefined ? {} : { tab } }, ...extra,
});

describe('the tabs chips declare', () => {
  const cases: { name: string; entries: InstalledChip[]; want: [string, string, string, number][] }[] = [
    { name: 'a full declaration', entries: [chip('hr', { id: 'people', label: ' People ', icon: 'group', order: 300 })],
      want: [['people', 'hr', 'People', 300]] },
    { name: 'the chip id, label and a late place stand in for what is missing', entries: [chip('hr', {})],
      want: [['hr', 'hr', 'hr chip', 1000]] },
    { name: 'blank texts and an order that is no number count as missing',
      entries: [chip('hr', { id: '  ', label: '', order: 'first' })], want: [['hr', 'hr', 'hr chip', 1000]] },
    { name: 'a chip without a tab has none', entries: [chip('hr', undefined), chip('vault', null)], want: [] },
    { name: 'a chip that failed to load has none',
      entries: [chip('hr', { order: 1 }, { status: 'corrupt' })], want: [] },
    { name: 'sorted by order, list order on ties',
      entries: [chip('c', { order: 500 }), chip('a', { order: 100 }), chip('b', { order: 500 })],
      want: [['a', 'a', 'a chip', 100], ['c', 'c', 'c chip', 500], ['b', 'b', 'b chip', 500]] },
    { name: 'a second chip claiming a taken id is left out',
      entries: [chip('a', { id: 'board' }), chip('b', { id: 'board' })], want: [['board', 'a', 'a chip', 1000]] },
    { name: 'a tab cannot take the name of a core view',
      entries: [chip('a', { id: 'settings' }), chip('tools', {}), chip('b', { id: 'home' })], want: [] },
  ];
  it.each(cases)('$name', (c) => {
    expect(chipTabs(c.entries).map((t) => [t.id, t.chipId, t.label, t.order])).toEqual(c.want);
  });

  it('keeps the icon the tab names, else a plain tab glyph', () => {
    expect(chipTabs([chip('a', { icon: 'group' }), chip('b', {})]).map((t) => t.icon)).toEqual(['group', 'tab']);
  });
});

describe('the Chips tab among the chip tabs', () => {
  const cases: { orders: number[]; want: string[] }[] = [
    { orders: [], want: ['Chips'] },
    { orders: [100, 900], want: ['t100', 'Chips', 't900'] },
    { orders: [400, 399], want: ['t399', 'Chips', 't400'] },
    { orders: [401, 402], want: ['Chips', 't401', 't402'] },
  ];
  it.each(cases)('orders $orders', (c) => {
    const tabs = chipTabs(c.orders.map((o) => chip(`t${o}`, { order: o })));
    expect(tabSlots(tabs).map((s) => (s.kind === 'chips' ? 'Chips' : s.tab.id))).toEqual(c.want);
  });
});
