// The flow chip's pages draw with the chips' shared fallback classes: each
// one it uses has a rule in the shared style sheet, so its task board is
// drawn in the host's theme.
import fs from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

const chips = path.resolve(__dirname, '../../../chips');

describe("the flow chip's classes", () => {
  it('are all styled by the shared style sheet', () => {
    const sheet = fs.readFileSync(path.join(chips, '_shared/kit.tsx'), 'utf8');
    const styled = new Set([...sheet.matchAll(/\.(novra-dk-[a-z0-9-]+)/g)].map((m) => m[1]));
    const used = new Set<string>();
    for (const file of fs.readdirSync(path.join(chips, 'flow')).filter((f) => f.endsWith('.tsx'))) {
      const text = fs.readFileSync(path.join(chips, 'flow', file), 'utf8');
      for (const m of text.matchAll(/className=(?:"([^"]*)"|\{[^}]*?'([^']*)')/g))
        for (const name of (m[1] ?? m[2] ?? '').split(/\s+/)) if (name.startsWith('novra-dk-')) used.add(name);
    }
    expect(used.size).toBeGreaterThan(10);
    expect([...used].filter((c) => !styled.has(c)).sort()).toEqual([]);
  });
});
