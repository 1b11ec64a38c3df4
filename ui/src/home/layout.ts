// The layout of Home: which widgets, in which order and size, and which the
// user took away; reading a stored record, the standard layouts, and what
// the grid shows.
import { nearestSize, widgetOf, WIDGETS, type Audience, type WidgetSize } from './widgets';

export type OptValue = string | boolean | number | string[];

export interface LayoutItem {
  id: string;
  size: WidgetSize;
  opts?: Record<string, OptValue>;
}

export interface Layout {
  v: 1;
  items: LayoutItem[];
  hidden: string[];
}

const ID = /^[a-z0-9][a-z0-9._:-]{0,63}$/i;
const MAX_ITEMS = 40;
const MAX_OPTS = 12;

function readOpts(raw: unknown): Record<string, OptValue> | undefined {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return undefined;
  const out: Record<string, OptValue> = {};
  let n = 0;
  for (const [k, v] of Object.entries(raw as Record<string, unknown>)) {
    if (n >= MAX_OPTS) break;
    if (!ID.test(k)) continue;
    if (typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v))) out[k] = v;
    else if (Array.isArray(v) && v.length <= 12 && v.every((x) => typeof x === 'string')) out[k] = v as string[];
    else continue;
    n++;
  }
  return out;
}

// A stored record, cleaned; null when it is not an object with an item list.
export function readLayout(raw: unknown): Layout | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  if (!Array.isArray(r.items)) return null;
  const items: LayoutItem[] = [];
  const seen = new Set<string>();
  for (const entry of r.items) {
    if (items.length >= MAX_ITEMS) break;
    const e = entry as Record<string, unknown> | null;
    if (!e || typeof e.id !== 'string' || !ID.test(e.id) || seen.has(e.id)) continue;
    seen.add(e.id);
    const size: WidgetSize = e.size === 's' || e.size === 'm' || e.size === 'l' ? e.size : 'm';
    const opts = readOpts(e.opts);
    items.push(opts ? { id: e.id, size, opts } : { id: e.id, size });
  }
  const hidden: string[] = [];
  for (const h of Array.isArray(r.hidden) ? r.hidden : []) {
    if (hidden.length >= MAX_ITEMS) break;
    if (typeof h === 'string' && ID.test(h) && !seen.has(h) && !hidden.includes(h)) hidden.push(h);
  }
  return { v: 1, items, hidden };
}

export function standardLayout(a: Audience): Layout {
  const items: LayoutItem[] = [];
  if (a.joiner) items.push({ id: 'welcome', size: 'l' });
  if (a.cloudAdmin) items.push({ id: 'setup', size: 'l' });
  if (a.cloudAdmin || a.finance) items.push({ id: 'filings', size: 'l' });
  const rest: [string, WidgetSize][] = a.hrOrLead
    ? [['announcements', 'm'], ['approvals', 's'], ['whosin', 'm'], ['timeoff', 's'], ['calendar', 'm'], ['holidays', 's'], ['chips', 'l']]
    : [['announcements', 'm'], ['timeoff', 's'], ['whosin', 'm'], ['holidays', 's'], ['calendar', 'm'], ['chips', 's']];
  for (const [id, size] of rest) items.push({ id, size });
  return { v: 1, items, hidden: [] };
}

// The grid's cells: the layout's items whose widget exists and is shown to
// the user, at the nearest size the widget allows; then every widget shown
// to the user that the layout neither places nor hides, at its default size.
export function effectiveItems(layout: Layout, a: Audience): LayoutItem[] {
  const out: LayoutItem[] = [];
  for (const item of layout.items) {
    const w = widgetOf(item.id);
    if (!w || !w.shownTo(a)) continue;
    out.push({ ...item, size: nearestSize(w, item.size) });
  }
  for (const w of WIDGETS) {
    if (!w.shownTo(a) || out.some((i) => i.id === w.id) || layout.items.some((i) => i.id === w.id) || layout.hidden.includes(w.id)) continue;
    out.push({ id: w.id, size: w.size });
  }
  return out;
}

export function layoutsEqual(a: Layout, b: Layout): boolean {
  if (a.items.length !== b.items.length) return false;
  for (let i = 0; i < a.items.length; i++) {
    const [x, y] = [a.items[i]!, b.items[i]!];
    if (x.id !== y.id || x.size !== y.size || JSON.stringify(x.opts ?? null) !== JSON.stringify(y.opts ?? null)) return false;
  }
  const ha = new Set(a.hidden);
  return ha.size === new Set(b.hidden).size && b.hidden.every((h) => ha.has(h));
}

// The id of a user's layout document.
export function layoutDocId(userId: string): string {
  const id = userId.replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 100);
  return id === '' ? 'me' : id;
}

// A layout with the options of one item merged, the item appended when the
// layout lacked it.
export function withOptions(layout: Layout, effective: readonly LayoutItem[], id: string, opts: Record<string, OptValue>): Layout {
  const items = [...layout.items];
  for (const e of effective) if (!items.some((i) => i.id === e.id)) items.push(e);
  return { ...layout, items: items.map((i) => (i.id === id ? { ...i, opts: { ...i.opts, ...opts } } : i)) };
}
