// The texts of the interface and the chips name the Linux things a user has
// (the keyring, this computer), never Windows ones.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect, it } from 'vitest';

const ROOTS = [join(import.meta.dirname, '../../src'), join(import.meta.dirname, '../../../chips')];
const WINDOWS_THINGS = /\bthis PC\b|\bin Windows\b|Credential Manager|File Explorer|Windows (?:error|routing)/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name === 'node_modules') return [];
    const p = join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.(ts|tsx)$/.test(e.name) ? [p] : [];
  });
}

it('no interface or chip text names Windows things', () => {
  const found = ROOTS.flatMap(sources).flatMap((file) => readFileSync(file, 'utf8').split('\n')
    .map((line, i) => ({ line, at: `${file}:${i + 1}` }))
    .filter(({ line }) => !line.trimStart().startsWith('//') && WINDOWS_THINGS.test(line))
    .map(({ at, line }) => `${at}: ${line.trim()}`));
  expect(found).toEqual([]);
});
