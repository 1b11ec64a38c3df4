import { beforeEach, describe, expect, it } from 'vitest';
import {
  ALL_CATEGORIES, categoryOf, filterTiles, moveIndex, needsGigaAck, pinTarget, recordGigaAck, sortTiles, type GridTile,
} from '../../src/chips/chip_grid';
import { chipLabel } from '../../src/chips/installed_chips';

const tile = (id: string, label: string, category: string, tier: string, order: number): GridTile => ({ id, label, category, tier, order });
const tiles = [
  tile('vault', 'Vault', 'Creative', 'mega', 3),
  tile('hr', 'People', 'Company', 'giga', 1),
  tile('wiki', 'Wiki', 'Company', 'std', 2),
  tile('graph', 'Graph', 'Creative', 'std', 9),
];

describe('the Chips view grid', () => {
  it('sorts by tile order, by name and by size', () => {
    expect(sortTiles(tiles, 'default').map((t) => t.id)).toEqual(['hr', 'wiki', 'vault', 'graph']);
    expect(sortTiles(tiles, 'name').map((t) => t.id)).toEqual(['graph', 'hr', 'vault', 'wiki']);
    expect(sortTiles(tiles, 'tier').map((t) => t.id)).toEqual(['hr', 'vault', 'graph', 'wiki']);
  });

  it('filters by category and search together', () => {
    expect(filterTiles(tiles, 'Company', '').map((t) => t.id)).toEqual(['hr', 'wiki']);
    expect(filterTiles(tiles, ALL_CATEGORIES, 'GRA').map((t) => t.id)).toEqual(['graph']);
    expect(filterTiles(tiles, 'Creative', 'wiki')).toEqual([]);
  });

  it('reads a category from the tile, then the manifest, else Other', () => {
    expect(categoryOf({ category: 'Finance', surfaces: { tile: { category: 'Money' } } })).toBe('Money');
    expect(categoryOf({ category: 'Finance' })).toBe('Finance');
    expect(categoryOf({ category: '  ' })).toBe('Other');
    expect(categoryOf(undefined)).toBe('Other');
  });

  // Three columns; the first tile spans two, so the row below is read from
  // where tiles are drawn, not from their index; a tie goes to the earlier.
  const boxes = [
    { left: 0, top: 0, width: 200 }, { left: 200, top: 0, width: 100 },
    { left: 0, top: 100, width: 100 }, { left: 100, top: 100, width: 100 }, { left: 200, top: 100, width: 100 },
    { left: 0, top: 200, width: 100 },
  ];
  const moves: [string, number, number | null][] = [
    ['ArrowRight', 0, 1], ['ArrowRight', 5, 5], ['ArrowLeft', 0, 0], ['ArrowLeft', 3, 2],
    ['ArrowDown', 1, 4], ['ArrowDown', 0, 2], ['ArrowDown', 4, 5], ['ArrowDown', 5, 5],
    ['ArrowUp', 4, 1], ['ArrowUp', 5, 2], ['ArrowUp', 0, 0], ['Home', 4, 0], ['End', 1, 5], ['a', 1, null],
  ];
  it.each(moves)('%s from tile %i goes to %s', (key, at, to) => {
    expect(moveIndex(key, at, boxes)).toBe(to);
  });
  it('moves nothing in an empty grid', () => {
    expect(moveIndex('ArrowRight', 0, [])).toBeNull();
  });
});

describe('the giga acknowledgement', () => {
  beforeEach(() => localStorage.clear());
  it('is asked for a giga chip until it is given, once per chip', () => {
    expect(needsGigaAck('hr', 'giga')).toBe(true);
    expect(needsGigaAck('hr', 'mega')).toBe(false);
    recordGigaAck('hr');
    expect(localStorage.getItem('novra.giga.ack.hr')).toBe('1');
    expect(needsGigaAck('hr', 'giga')).toBe(false);
    expect(needsGigaAck('vault', 'giga')).toBe(true);
  });
});

describe('pins', () => {
  const entries = [{ id: 'docs', label: 'Docs', icon: '', subtitle: '', route: 'section/docs' }];
  it('an entry pin takes the entry label and route', () => {
    expect(pinTarget('flow#docs', 'Spaces', entries)).toEqual({ chipId: 'flow', label: 'Docs', route: 'section/docs' });
  });
  it('a chip pin, or one whose entry is gone, opens the chip', () => {
    expect(pinTarget('flow', 'Spaces', entries)).toEqual({ chipId: 'flow', label: 'Spaces', route: null });
    expect(pinTarget('flow#goals', 'Spaces', entries)).toEqual({ chipId: 'flow', label: 'Spaces', route: null });
  });
});

describe('tile labels', () => {
  it('take the manifest label before an older name, else the id', () => {
    expect(chipLabel({ id: 'flow', status: 'ok', manifest: { label: 'Spaces', name: 'flow-pkg' } })).toBe('Spaces');
    expect(chipLabel({ id: 'tally', status: 'ok', manifest: { name: 'Tally' } })).toBe('Tally');
    expect(chipLabel({ id: 'tally', status: 'ok', manifest: { label: ' ' } })).toBe('tally');
  });
});
