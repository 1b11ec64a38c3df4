// The search of the settings screen: each query word scores its best match
// against an item's title, keywords, description and group; an item that
// one word misses entirely is not a hit.
import { GROUPS, ITEMS, mayShow, type SettingsEnvironment, type SettingsItem } from './catalog';

// Lower case, no accents, and every run of characters other than letters,
// digits and "." one space.
export function normalise(text: string): string {
  return text.normalize('NFD').replace(/\p{M}+/gu, '').toLowerCase().replace(/[^\p{L}\p{N}.]+/gu, ' ').trim();
}

const words = (text: string) => normalise(text).split(' ').filter(Boolean);

// Scores for a word equal to, starting, or (3 characters or more) inside one
// of the field's words.
function fieldScore(w: string, field: string, [equal, starts, inside]: readonly [number, number, number]): number {
  const ws = words(field);
  if (ws.includes(w)) return equal;
  if (ws.some((x) => x.startsWith(w))) return starts;
  if (w.length >= 3 && normalise(field).includes(w)) return inside;
  return 0;
}

export interface SearchHit {
  item: SettingsItem;
  score: number;
  // Shown instead of the description for desktop items in the web build.
  desktopOnly: boolean;
}

export function scoreItem(it: SettingsItem, query: string): number {
  const q = normalise(query);
  const qs = q.split(' ').filter(Boolean);
  if (qs.length === 0) return 0;
  const group = GROUPS.find((g) => g.id === it.group)!.label;
  let total = 0;
  for (const w of qs) {
    const best = Math.max(
      fieldScore(w, it.title, [60, 45, 20]),
      ...it.keywords.map((k) => fieldScore(w, k, [40, 30, 10])),
      fieldScore(w, it.description, [15, 10, 4]),
      fieldScore(w, group, [12, 8, 0]),
    );
    if (best === 0) return 0;
    total += best;
  }
  const title = normalise(it.title);
  const keywords = it.keywords.map(normalise);
  if (title === q || keywords.includes(q)) total += 50;
  else if (title.startsWith(q)) total += 30;
  else if (keywords.some((k) => k.startsWith(q))) total += 15;
  return total;
}

export function searchSettings(query: string, env: SettingsEnvironment, limit = 12): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const it of ITEMS) {
    const desktopOnly = env.web && it.place === 'desktop';
    if (!mayShow(it, env) && !desktopOnly) continue;
    let score = scoreItem(it, query);
    if (score === 0) continue;
    if (desktopOnly) score -= 20;
    hits.push({ item: it, score, desktopOnly });
  }
  hits.sort((a, b) => b.score - a.score || a.item.title.localeCompare(b.item.title));
  return hits.slice(0, limit);
}

export const noMatchText = (query: string) => `Nothing in Settings matches “${query}”.`;
