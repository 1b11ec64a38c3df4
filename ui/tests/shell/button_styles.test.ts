// Every button of the host's screens is drawn by a style the style sheets
// define: the first class of each names a rule of its own, not one that
// only adds to another (".btn.primary" styles "primary" only beside "btn").
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(import.meta.dirname, '../../src');

function files(dir: string, ext: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return files(p, ext);
    return e.name.endsWith(ext) ? [p] : [];
  });
}

const css = files(SRC, '.css').map((f) => readFileSync(f, 'utf8')).join('\n');
const ruleClasses = new Set([...css.matchAll(/(?<![\w-])\.([a-zA-Z][\w-]*)/g)].map((m) => m[1]!));

describe('the host’s buttons', () => {
  it('each start with a class a style sheet gives a rule of its own', () => {
    const unstyled: string[] = [];
    for (const file of files(SRC, '.tsx')) {
      for (const m of readFileSync(file, 'utf8').matchAll(/<(?:Plain)?Button\b[^>]*?className="([^"]+)"/g)) {
        const first = m[1]!.split(/\s+/)[0]!;
        if (!ruleClasses.has(first)) unstyled.push(`${file.slice(SRC.length + 1)}: ${m[1]}`);
      }
    }
    expect(unstyled).toEqual([]);
  });
});
