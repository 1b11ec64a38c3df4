// Customising Home: a working copy of the layout, changed step by step, and
// what Done keeps. Each step answers the new state and what to announce.
import { effectiveItems, layoutsEqual, type Layout, type LayoutItem } from './layout';
import { SIZE_WORDS, widgetOf, type Audience, type WidgetSize } from './widgets';

export interface Working {
  copy: Layout;
  start: Layout;
  reset: boolean;
}

export interface Step {
  working: Working;
  say: string;
}

const title = (id: string) => widgetOf(id)?.title ?? id;

export function startCustomising(applying: Layout, a: Audience): Working {
  const items = [...applying.items];
  for (const e of effectiveItems(applying, a)) if (!items.some((i) => i.id === e.id)) items.push(e);
  const copy: Layout = { v: 1, items, hidden: [...applying.hidden] };
  return { copy, start: copy, reset: false };
}

// Moves a widget to a position among the effective items (1-based, clamped).
export function moveTo(w: Working, a: Audience, id: string, position: number): Step {
  const shown = effectiveItems(w.copy, a);
  const from = shown.findIndex((i) => i.id === id);
  if (from < 0) return { working: w, say: '' };
  const to = Math.min(shown.length, Math.max(1, position)) - 1;
  const order = shown.map((i) => i.id);
  order.splice(from, 1);
  order.splice(to, 0, id);
  // The shown items take the new order; items not shown keep their places.
  const byId = new Map<string, LayoutItem>(w.copy.items.map((i) => [i.id, i]));
  for (const s of shown) if (!byId.has(s.id)) byId.set(s.id, s);
  const shownIds = new Set(order);
  const items: LayoutItem[] = [];
  let next = 0;
  for (const i of w.copy.items) items.push(shownIds.has(i.id) ? byId.get(order[next++]!)! : i);
  while (next < order.length) items.push(byId.get(order[next++]!)!);
  return {
    working: { ...w, copy: { ...w.copy, items } },
    say: `${title(id)} moved to position ${to + 1} of ${shown.length}.`,
  };
}

export function moveBy(w: Working, a: Audience, id: string, delta: number): Step {
  const at = effectiveItems(w.copy, a).findIndex((i) => i.id === id);
  return moveTo(w, a, id, at + 1 + delta);
}

export function resize(w: Working, id: string, size: WidgetSize): Step {
  const items = w.copy.items.map((i) => (i.id === id ? { ...i, size } : i));
  return { working: { ...w, copy: { ...w.copy, items } }, say: `${title(id)} is now ${SIZE_WORDS[size]}.` };
}

export function remove(w: Working, id: string): Step {
  const copy: Layout = { ...w.copy, items: w.copy.items.filter((i) => i.id !== id), hidden: w.copy.hidden.includes(id) ? w.copy.hidden : [...w.copy.hidden, id] };
  return { working: { ...w, copy }, say: `${title(id)} removed. Add it back from Add widgets.` };
}

export function addBack(w: Working, id: string): Step {
  const hidden = w.copy.hidden.filter((h) => h !== id);
  const widget = widgetOf(id);
  const items = w.copy.items.some((i) => i.id === id) || !widget ? w.copy.items : [...w.copy.items, { id, size: widget.size }];
  return { working: { ...w, copy: { ...w.copy, items, hidden } }, say: `${title(id)} added.` };
}

export function resetTo(w: Working, fallback: Layout, company: boolean): Step {
  return {
    working: { ...w, copy: { v: 1, items: [...fallback.items], hidden: [...fallback.hidden] }, reset: true },
    say: `Reset to the ${company ? 'company' : 'standard'} default. Choose Done to keep it.`,
  };
}

export type DoneResult = { write: false; say: string } | { write: true; layout: Layout | null; say: string };

// What Done keeps: after a reset that was left as it is, no layout of the
// user's own, so that later changes of the default apply again.
export function finish(w: Working, fallback: Layout, hadOwn: boolean): DoneResult {
  if (!w.reset && layoutsEqual(w.copy, w.start)) return { write: false, say: 'No changes to save.' };
  const result = w.reset && layoutsEqual(w.copy, fallback) ? null : w.copy;
  if (result === null && !hadOwn) return { write: false, say: 'No changes to save.' };
  return { write: true, layout: result, say: 'Home layout saved.' };
}
