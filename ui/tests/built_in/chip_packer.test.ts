// @vitest-environment node
// The chip packer's ".chip": read back by GNU tar and gzip, byte layout of
// the ustar headers, the manifest it writes, and the folders it refuses.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { gunzipSync } from 'node:zlib';
import { afterAll, describe, expect, it } from 'vitest';
import { packChip, packageManifest, sizeText, type PickedFile } from '../../../chips/chip-packer/pack';
import { hasImports } from '../../../chips/chip-packer/self_contained';

const enc = new TextEncoder();
const file = (p: string, text: string | Uint8Array): PickedFile => ({ path: p, data: typeof text === 'string' ? enc.encode(text) : text });
const UI = 'const x = NovraSDK.react;\nexport default { Detail: () => null };\n';
const WASM = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00]);
const PNG = new Uint8Array(700).map((_, i) => i % 251);
const PLUGIN = { id: 'tally', name: 'Tally', version: '1.2.0', entry: { ui: 'dist/ui.js' }, capabilities: { grants: ['opener'] } };

// A picked folder: the chip's sources, and its built dist/ folder.
const folder = (extra: PickedFile[] = [], plugin: unknown = PLUGIN): PickedFile[] => [
  file('tally/src/ui.tsx', 'import x from "react";'),
  file('tally/dist/ui.js', UI),
  file('tally/dist/plugin.json', JSON.stringify(plugin)),
  file('tally/dist/style.css', '.tally { color: red }'),
  file('tally/dist/assets/icon.png', PNG),
  file('tally/dist/assets/style.css', '.not-this-one {}'),
  file('tally/dist/notes.txt', 'not packed'),
  ...extra,
];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-chip-packer-'));
afterAll(() => fs.rmSync(scratch, { recursive: true, force: true }));

describe('a packed chip', () => {
  it('is a gzip-compressed ustar archive that tar lists and unpacks as laid out', async () => {
    const pkg = await packChip(folder([file('tally/dist/logic.wasm', WASM)]));
    expect(pkg.fileName).toBe('tally-1.2.0.chip');
    expect(pkg.sha256).toBe(createHash('sha256').update(pkg.bytes).digest('hex'));
    const chip = path.join(scratch, pkg.fileName);
    fs.writeFileSync(chip, pkg.bytes);
    execFileSync('gzip', ['-t', chip]);

    const listing = execFileSync('tar', ['-tzvf', chip, '--numeric-owner'], { encoding: 'utf8' }).trim().split('\n')
      .map((line) => line.split(/\s+/));
    // mode, owner/group, size, date, time, name
    expect(listing.map((l) => l[5])).toEqual(['manifest.json', 'ui.js', 'assets/style.css', 'logic.wasm', 'assets/icon.png']);
    expect(new Set(listing.map((l) => `${l[0]} ${l[1]} ${l[3]}`))).toEqual(new Set(['-rw-r--r-- 0/0 1970-01-01']));
    expect(listing.slice(1).map((l) => Number(l[2]))).toEqual([UI.length, 21, WASM.length, PNG.length]);

    const out = path.join(scratch, 'unpacked');
    fs.mkdirSync(out);
    execFileSync('tar', ['-xzf', chip, '-C', out]);
    expect(fs.readFileSync(path.join(out, 'ui.js'), 'utf8')).toBe(UI);
    expect(fs.readFileSync(path.join(out, 'assets/style.css'), 'utf8')).toBe('.tally { color: red }');
    expect(new Uint8Array(fs.readFileSync(path.join(out, 'assets/icon.png')))).toEqual(PNG);
    const manifestText = fs.readFileSync(path.join(out, 'manifest.json'), 'utf8');
    expect(manifestText).toBe(JSON.stringify({
      schemaVersion: 1, id: 'tally', name: 'Tally', version: '1.2.0', entry: { ui: 'ui.js' },
      capabilities: { grants: ['opener'] }, wasm: 'logic.wasm',
    }, null, 2));
  });

  it('writes the headers byte for byte and ends with two zero blocks', async () => {
    const archive = gunzipSync((await packChip(folder())).bytes);
    expect(archive.length % 512).toBe(0);
    expect(archive.subarray(archive.length - 1024).every((b) => b === 0)).toBe(true);
    const header = archive.subarray(0, 512);
    const text = (from: number, to: number) => Buffer.from(header.subarray(from, to)).toString('latin1');
    expect(text(0, 14)).toBe('manifest.json\0');
    expect(text(100, 108)).toBe('0000644\0');
    expect(text(108, 124)).toBe('0000000\0'.repeat(2));
    expect(text(136, 148)).toBe('00000000000\0');
    expect(text(156, 157)).toBe('0');
    expect(text(257, 265)).toBe('ustar\u000000');
    const stored = text(148, 156);
    expect(stored).toMatch(/^[0-7]{6}\0 $/);
    const blank = Buffer.from(header);
    blank.fill(0x20, 148, 156);
    expect(parseInt(stored.slice(0, 6), 8)).toBe(blank.reduce((n, b) => n + b, 0));
    // The second member starts after the first one's data, padded to a block.
    const manifestSize = parseInt(text(124, 135), 8);
    const second = 512 + Math.ceil(manifestSize / 512) * 512;
    expect(Buffer.from(archive.subarray(second, second + 6)).toString()).toBe('ui.js\0');
  });

  it('gives a folder without logic.wasm a manifest whose entry has only ui', () => {
    expect(packageManifest({ id: 'a', version: '1', entry: { ui: 'x.js', wasm: 'y' } }, false))
      .toEqual({ schemaVersion: 1, id: 'a', version: '1', entry: { ui: 'ui.js' } });
    expect(Object.keys(packageManifest({ id: 'a', version: '1', schemaVersion: 3 }, true)))
      .toEqual(['schemaVersion', 'id', 'version', 'entry', 'wasm']);
    expect(packageManifest({ id: 'a', version: '1', schemaVersion: 3 }, true).schemaVersion).toBe(3);
  });
});

describe('folders the packer refuses', () => {
  const ui = (code: string) => folder().map((f) => (f.path === 'tally/dist/ui.js' ? file(f.path, code) : f));
  it.each<[string, PickedFile[], string]>([
    ['no ui.js', [file('x/plugin.json', '{}')], 'No ui.js found. Pick the built plugin folder (its dist/ holds ui.js).'],
    ['no plugin.json beside ui.js', [file('x/dist/ui.js', UI), file('x/plugin.json', JSON.stringify(PLUGIN))],
      'No plugin.json found beside ui.js.'],
    ['a plugin.json without a version', folder([], { id: 'tally' }), 'plugin.json must have an `id` and `version`.'],
    ['a plugin.json without an id', folder([], { version: '1.0.0' }), 'plugin.json must have an `id` and `version`.'],
    ['a plugin.json that is a list', folder([], ['tally', '1.0.0']), 'plugin.json must have an `id` and `version`.'],
    ['a ui.js with an import', ui('import React from "react";\nexport default {};'), 'ui.js has bare import/export statements — it must be a self-contained lib bundle (zero imports).'],
    ['a ui.js that imports for effect', ui('  import "./style.js";'), 'ui.js has bare import/export statements'],
    ['a ui.js with an export-from', ui('export * from "./page.js";'), 'ui.js has bare import/export statements'],
    ['a ui.js with a named export-from', ui('export { Detail } from \'./page.js\';'), 'ui.js has bare import/export statements'],
    ['a ui.js with a dynamic import', ui('const m = await import("./lazy.js");'), 'ui.js has bare import/export statements'],
    ['a member name over 99 bytes', folder([file(`tally/dist/assets/${'é'.repeat(46)}.png`, PNG)]), 'archive path too long: assets/'],
  ])('refuses %s', async (_name, files, message) => {
    await expect(packChip(files)).rejects.toThrow(message);
  });

  it.each([
    ['a default export', 'export default { Detail };', false],
    ['a name that begins with import', 'const important = 1;\nimportant;', false],
    ['a method named import', 'loader.import("x");', false],
    ['import.meta', 'const here = import.meta.url;', false],
    ['an import on a later line', 'const a = 1;\nimport { b } from "./b.js";', true],
  ])('reads %s as self-contained: %s', (_name, code, imports) => {
    expect(hasImports(code)).toBe(imports);
  });

  it.each([[0, '0 bytes'], [1023, '1023 bytes'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.00 MB'], [5_500_000, '5.25 MB']])(
    'shows %i bytes as %s', (n, text) => expect(sizeText(n)).toBe(text));
});
