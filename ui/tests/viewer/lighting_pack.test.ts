/// <reference types="node" />
// The lighting pack as the build makes it: ImageMagick draws each
// environment's base picture and gain map, and the list names them with the
// metadata the viewer decodes them by.
import { afterAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { builtInPackBase as packFolder, LIGHTING_PACK as PACK_ID } from '../../tools/vendor_files.js';
import { assetPacks } from '../../src/plugin/loader';
import { builtInPackBase, loadBuiltInChips } from '../../src/plugin/fixture_loader';
import { forgetLightingPack, LIGHTING_PACK, lightingPackList } from '../../src/viewer/environment';
import { decoderMetadata, gainMapExposure, type GainMapEntry } from '../../src/viewer/gain_map';

const tool = path.resolve(import.meta.dirname, '../../tools/lighting_pack.py');
const convert = ['/usr/bin/convert', '/usr/local/bin/convert'].find((p) => fs.existsSync(p));

// Width, height and colour type of a PNG; width and height of a JPEG's first frame.
function pngHeader(bytes: Buffer) {
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25] };
}
function jpegSize(bytes: Buffer) {
  expect(bytes.readUInt16BE(0)).toBe(0xffd8);
  for (let at = 2; at < bytes.length;) {
    const marker = bytes.readUInt16BE(at);
    if (marker >= 0xffc0 && marker <= 0xffc3) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  throw new Error('no frame header');
}

describe.skipIf(!convert)('the lighting pack made by ImageMagick', () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'lighting-pack-'));
  execFileSync('python3', [tool, convert!, out]);
  const folder = path.join(out, 'assets/hdri');
  const list = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8')) as GainMapEntry[];
  afterAll(() => fs.rmSync(out, { recursive: true, force: true }));

  it('lists each environment once with a base picture and a grey gain map of 512 × 256 beside the list', () => {
    expect(list.map((e) => e.name)).toEqual(['Studio softboxes', 'Golden hour', 'Overcast courtyard']);
    for (const e of list) {
      expect(jpegSize(fs.readFileSync(path.join(folder, e.base)))).toEqual({ width: 512, height: 256 });
      expect(pngHeader(fs.readFileSync(path.join(folder, e.gainMap)))).toEqual({ width: 512, height: 256, colourType: 0 });
    }
    // Small enough to ship in the program.
    const bytes = fs.readdirSync(folder).reduce((n, f) => n + fs.statSync(path.join(folder, f)).size, 0);
    expect(bytes).toBeLessThan(100_000);
  });
  it('gives metadata the viewer decodes into light above white', () => {
    for (const e of list) {
      const m = decoderMetadata(e.meta);
      expect(m.gainMapMin).toEqual([0, 0, 0]);
      expect(m.gainMapMax).toEqual([5, 5, 5]);
      expect(gainMapExposure(e.meta)).toBe(1);
    }
  });
  it('lifts the softboxes, and nothing else of the studio, to the top of the gain', () => {
    const studio = list[0]!;
    const grey = (x: number, y: number) => Number(execFileSync(convert!, [path.join(folder, studio.gainMap), '-format', `%[fx:p{${x},${y}}.r]`, 'info:']).toString());
    // A panel at azimuth -60°, elevation 35°; the floor straight below it.
    expect(grey(171, 78)).toBeGreaterThan(0.95);
    expect(grey(171, 200)).toBeLessThan(0.1);
  });
});

describe('the built-in lighting pack of the web build', () => {
  it('is registered at the address its files are copied to, and its list is read from there', async () => {
    expect(builtInPackBase(PACK_ID)).toBe(`/${packFolder(PACK_ID)}`);
    expect(PACK_ID).toBe(LIGHTING_PACK);
    await loadBuiltInChips([{ id: LIGHTING_PACK, manifest: { id: LIGHTING_PACK, assetPack: true }, url: '/assets/ui-x.js' }],
      { importModule: () => Promise.reject(new Error('an asset pack is not imported')), reportFailure: () => {} });
    expect(assetPacks.get(LIGHTING_PACK)).toBe('/plugins/vault-lighting/');
    forgetLightingPack();
    const asked: string[] = [];
    const fetcher = (async (url: string) => {
      asked.push(String(url));
      return new Response(JSON.stringify([{ name: 'Golden hour', base: 'golden_hour.jpg', gainMap: 'golden_hour_gain.png', meta: {} }]));
    }) as typeof fetch;
    const pack = await lightingPackList(fetcher);
    expect(asked.map((u) => new URL(u, location.href).pathname)).toEqual(['/plugins/vault-lighting/assets/hdri/manifest.json']);
    expect(new URL(pack[0]!.base).pathname).toBe('/plugins/vault-lighting/assets/hdri/golden_hour.jpg');
    forgetLightingPack();
    assetPacks.clear();
  });
});
