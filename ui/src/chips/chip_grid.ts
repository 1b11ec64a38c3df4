// What the Chips view's grid shows and in which order: the tiles a category
// filter keeps, the chosen sort, the tile an arrow key moves to, pinned
// entries, and the one-time acknowledgement before a "giga" chip opens.
import { readKey, writeKey } from '../storage/local_store';
import type { ChipEntry } from '../plugin/chip_module';

export const GIGA_ACK_PREFIX = 'novra.giga.ack.';
export const ALL_CATEGORIES = 'all';

export interface GridTile {
  id: string;
  label: string;
  category: string;
  tier: string;
  order: number;
}

function tileOf(manifest: Record<string, unknown> | undefined): Record<string, unknown> {
  const surfaces = manifest?.surfaces && typeof manifest.surfaces === 'object' ? manifest.surfaces as Record<string, unknown> : {};
  return surfaces.tile && typeof surfaces.tile === 'object' ? surfaces.tile as Record<string, unknown> : {};
}

const label = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

// A tile's category is the one its tile or manifest names; chips that name
// none share "Other".
export function categoryOf(manifest: Record<string, unknown> | undefined): string {
  return label(tileOf(manifest).category) ?? label(manifest?.category) ?? 'Other';
}

export function orderOf(manifest: Record<string, unknown> | undefined): number {
  const o = tileOf(manifest).order;
  return typeof o === 'number' && Number.isFinite(o) ? o : Number.MAX_SAFE_INTEGER;
}

// The categories to filter by, in name order, after "All".
export function categoriesOf(tiles: readonly GridTile[]): string[] {
  return [...new Set(tiles.map((t) => t.category))].sort((a, b) => a.localeCompare(b));
}

export type SortKey = 'default' | 'name' | 'tier';
export const SORTS: { id: SortKey; label: string }[] = [
  { id: 'default', label: 'Suggested' },
  { id: 'name', label: 'Name' },
  { id: 'tier', label: 'Size' },
];

const TIER_RANK: Record<string, number> = { giga: 0, mega: 1, std: 2 };
const byLabel = (a: GridTile, b: GridTile) => a.label.localeCompare(b.label) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export function sortTiles<T extends GridTile>(tiles: readonly T[], key: SortKey): T[] {
  const list = [...tiles];
  if (key === 'name') return list.sort(byLabel);
  if (key === 'tier') return list.sort((a, b) => (TIER_RANK[a.tier] ?? 3) - (TIER_RANK[b.tier] ?? 3) || byLabel(a, b));
  return list.sort((a, b) => a.order - b.order || byLabel(a, b));
}

export function filterTiles<T extends GridTile>(tiles: readonly T[], category: string, query: string): T[] {
  const q = query.trim().toLowerCase();
  return tiles.filter((t) => (category === ALL_CATEGORIES || t.category === category)
    && (!q || t.label.toLowerCase().includes(q) || t.id.includes(q)));
}

export interface TileBox {
  left: number;
  top: number;
  width: number;
}

// The tile an arrow key moves to among tiles drawn at `boxes` (large tiles
// span more than one column, so rows are read from where tiles are drawn):
// left and right step through the order, up and down go to the row above or
// below, to the tile whose middle lies nearest; the edges hold. Null for a
// key that moves nothing.
export function moveIndex(key: string, at: number, boxes: readonly TileBox[]): number | null {
  const count = boxes.length;
  if (count === 0 || at < 0 || at >= count) return null;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (key === 'ArrowLeft') return Math.max(0, at - 1);
  if (key === 'ArrowRight') return Math.min(count - 1, at + 1);
  if (key !== 'ArrowUp' && key !== 'ArrowDown') return null;
  const here = boxes[at]!;
  const down = key === 'ArrowDown';
  const rows = boxes.map((b) => b.top).filter((t) => (down ? t > here.top + 2 : t < here.top - 2));
  if (rows.length === 0) return at;
  const row = down ? Math.min(...rows) : Math.max(...rows);
  const middle = here.left + here.width / 2;
  let best = at;
  let bestGap = Infinity;
  boxes.forEach((b, i) => {
    if (Math.abs(b.top - row) > 2) return;
    const gap = Math.abs(b.left + b.width / 2 - middle);
    if (gap < bestGap) { best = i; bestGap = gap; }
  });
  return best;
}

export function needsGigaAck(chipId: string, tier: string): boolean {
  return tier === 'giga' && readKey(GIGA_ACK_PREFIX + chipId) !== '1';
}

export function recordGigaAck(chipId: string): void {
  writeKey(GIGA_ACK_PREFIX + chipId, '1');
}

// A pin names a chip, or a chip and one of its entries as "chip#entry".
// An entry pin shows the entry's own label and opens at its route; a pin
// whose entry the chip no longer has falls back to the chip itself.
export function pinTarget(pinId: string, chipLabel: string, entries: readonly ChipEntry[] | undefined):
  { chipId: string; label: string; route: string | null } {
  const hash = pinId.indexOf('#');
  if (hash < 0) return { chipId: pinId, label: chipLabel, route: null };
  const chipId = pinId.slice(0, hash);
  const entry = entries?.find((e) => e.id === pinId.slice(hash + 1));
  return entry ? { chipId, label: entry.label, route: entry.route } : { chipId, label: chipLabel, route: null };
}
