// Merging a document that arrived from elsewhere into the open editor: when
// the sender started from what is open now, only the changed middle is
// replaced, so that the reader's cursor and scroll stay where they were.
export interface BlockLike {
  id: string;
  [key: string]: unknown;
}

export type RemotePlan =
  | { kind: 'none' }
  | { kind: 'replaceAll'; blocks: unknown[] }
  | { kind: 'replace'; remove: string[]; insert: unknown[] }
  | { kind: 'insert'; after: string | null; before: string | null; insert: unknown[] };

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
export const EMPTY_PARAGRAPH = { type: 'paragraph' };

export function planRemote(open: readonly BlockLike[], base: readonly BlockLike[], next: readonly BlockLike[]): RemotePlan {
  const matches = base.length === open.length && base.every((b, i) => b.id === open[i]!.id);
  if (!matches) return { kind: 'replaceAll', blocks: next.length ? [...next] : [EMPTY_PARAGRAPH] };
  let prefix = 0;
  while (prefix < base.length && prefix < next.length && same(base[prefix], next[prefix])) prefix++;
  let suffix = 0;
  while (suffix < base.length - prefix && suffix < next.length - prefix
    && same(base[base.length - 1 - suffix], next[next.length - 1 - suffix])) suffix++;
  const remove = open.slice(prefix, open.length - suffix).map((b) => b.id);
  const insert = next.slice(prefix, next.length - suffix);
  if (remove.length === 0 && insert.length === 0) return { kind: 'none' };
  if (remove.length > 0) {
    const everything = remove.length === open.length;
    return { kind: 'replace', remove, insert: insert.length === 0 && everything ? [EMPTY_PARAGRAPH] : [...insert] };
  }
  const anchor = prefix > 0 ? open[prefix - 1]!.id : null;
  return { kind: 'insert', after: anchor, before: anchor === null ? open[0]?.id ?? null : null, insert: [...insert] };
}
