// The tabs that active chips declare in their manifest ("surfaces.tab"),
// placed among the hub's own tabs by their order: the Chips tab stands at
// 400, a chip tab at its own order.
import { chipLabel, installedChips, type InstalledChip } from './installed_chips';

export interface ChipTab {
  id: string;
  chipId: string;
  label: string;
  icon: string;
  order: number;
}

export const CHIPS_TAB_ORDER = 400;
// A tab that names no order goes after the hub's own.
const DEFAULT_TAB_ORDER = 1000;
const CORE_IDS = ['home', 'tools', 'settings', 'support', 'profile'];

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

function tabOf(entry: InstalledChip): ChipTab | null {
  const surfaces = entry.manifest?.surfaces;
  if (!surfaces || typeof surfaces !== 'object') return null;
  const tab = (surfaces as { tab?: unknown }).tab;
  if (!tab || typeof tab !== 'object') return null;
  const t = tab as { id?: unknown; label?: unknown; icon?: unknown; order?: unknown };
  const order = typeof t.order === 'number' && Number.isFinite(t.order) ? t.order : DEFAULT_TAB_ORDER;
  return {
    id: text(t.id) ?? entry.id,
    chipId: entry.id,
    label: text(t.label) ?? chipLabel(entry),
    icon: text(t.icon) ?? 'tab',
    order,
  };
}

// The tabs of the chips that loaded, in tab order (the list order on ties).
// A tab may not take a core view's name, and a tab id already taken by an
// earlier chip is left out, so that each id leads to one chip.
export function chipTabs(entries: readonly InstalledChip[]): ChipTab[] {
  const seen = new Set<string>(CORE_IDS);
  const out: ChipTab[] = [];
  for (const entry of entries) {
    if (entry.status !== 'ok') continue;
    const tab = tabOf(entry);
    if (!tab || seen.has(tab.id)) continue;
    seen.add(tab.id);
    out.push(tab);
  }
  return out.sort((a, b) => a.order - b.order);
}

export type TabSlot = { kind: 'chips' } | { kind: 'chip'; tab: ChipTab };

// The Chips tab among the chip tabs; on equal order the Chips tab comes first.
export function tabSlots(tabs: readonly ChipTab[]): TabSlot[] {
  const before = tabs.filter((t) => t.order < CHIPS_TAB_ORDER);
  const after = tabs.filter((t) => t.order >= CHIPS_TAB_ORDER);
  return [
    ...before.map((tab): TabSlot => ({ kind: 'chip', tab })),
    { kind: 'chips' },
    ...after.map((tab): TabSlot => ({ kind: 'chip', tab })),
  ];
}

// The tab ids of the chips active now, for navigation that runs outside a
// render (window and engine events).
export function activeTabIds(): string[] {
  return chipTabs(installedChips.get().entries).map((t) => t.id);
}
