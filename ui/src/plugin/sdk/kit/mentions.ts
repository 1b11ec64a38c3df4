// The "@" mention under the caret: where it starts and the people whose
// user name or display name begins with what follows it.
export interface MentionPerson {
  username: string;
  displayName?: string;
}

const MOST = 8;

export function mentionAt(text: string, caret: number, people: readonly MentionPerson[]):
  { start: number; query: string; matches: MentionPerson[] } | null {
  const before = text.slice(0, caret);
  const m = /(^|\s)@([\w.-]*)$/.exec(before);
  if (!m) return null;
  const query = m[2]!.toLowerCase();
  const start = before.length - m[2]!.length - 1;
  const matches = people.filter((p) => p.username.toLowerCase().startsWith(query)
    || (p.displayName ?? '').toLowerCase().split(/\s+/).some((w) => w.startsWith(query))).slice(0, MOST);
  return { start, query, matches };
}
