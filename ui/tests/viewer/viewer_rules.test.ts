/// <reference types="node" />
import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { baseName, isModelExt, PLACEHOLDER_PNG, resolveInGroup, unresolvedText } from '../../src/viewer/file_group';
import { frameModel } from '../../src/viewer/framing';
import { loadModel, modelStats } from '../../src/viewer/loaders';
import { SKIES, skyColour, skyImage, SKY_HEIGHT, SKY_WIDTH } from '../../src/viewer/sky';
import { readViewerSettings } from '../../src/viewer/viewer_settings';

const here = path.dirname(fileURLToPath(import.meta.url));
// Fixture files as the viewer receives them: a name and an address.
const file = (name: string) => ({ name, url: `data:application/octet-stream;base64,${fs.readFileSync(path.join(here, 'fixtures', name)).toString('base64')}` });

describe('viewer settings', () => {
  it.each([
    ['vault.viewer.beautymax', '8', 'beautyMax', 200],
    ['vault.viewer.beautymax', '64', 'beautyMax', 64],
    ['vault.viewer.grid', '', 'grid', true],
    ['vault.viewer.grid', '0', 'grid', false],
    ['vault.viewer.envbg', 'yes', 'envBackdrop', false],
    ['vault.viewer.envbg', '1', 'envBackdrop', true],
    ['vault.viewer.exposure', '-1', 'exposure', 1],
    ['vault.viewer.exposure', 'abc', 'exposure', 1],
    ['vault.viewer.envrot', '361', 'envRotation', 0],
    ['vault.viewer.quadmerge', '90', 'quadMerge', 90],
    ['vault.viewer.tonemap', 'punchy', 'tonemap', 'punchy'],
    ['vault.viewer.envint', '0', 'envIntensity', 1],
  ])('%s stored as %j reads %s = %j', (key, stored, name, value) => {
    const s = readViewerSettings((k) => (k === key ? stored : null));
    expect(s[name as keyof typeof s]).toBe(value);
  });
  it('reads the defaults from nothing', () => {
    expect(readViewerSettings(() => null)).toMatchObject({ env: 'noon', floorProp: 'Floor_Basic.fbx', bloom: 0.18, dof: 0.35, beautyBounces: 5, floor: true, softbox: false });
  });
});

describe('file groups', () => {
  const group = { files: [{ name: 'Paint_Albedo.PNG', url: 'blob:a' }, { name: 'box.bin', url: 'blob:b' }] };
  it.each([
    ['textures/paint_albedo.png', 'blob:a', []],
    ['C:\\art\\Paint_Albedo.png', 'blob:a', []],
    ['box.bin', 'blob:b', []],
    ['missing.tga', PLACEHOLDER_PNG, ['missing.tga']],
    ['other.bin', 'other.bin', []],
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA', []],
    ['blob:zzz', 'blob:zzz', []],
  ])('%s resolves to %s', (address, url, missing) => {
    const seen = new Set<string>();
    expect(resolveInGroup(address, group, seen)).toBe(url);
    expect([...seen]).toEqual(missing);
  });
  it.each([['a/b/c.png?x=1', 'c.png'], ['c%20d.png', 'c d.png']])('the name of %s is %s', (a, n) => expect(baseName(a)).toBe(n));
  it.each([['GLB', true], ['fbx', true], ['obj', true], ['stl', true], ['gltf', true], ['usdz', false], ['', false]])('%s is a model: %j', (e, yes) => {
    expect(isModelExt(e)).toBe(yes);
  });
  it('counts unresolved textures', () => {
    expect(unresolvedText(['a.png'])).toBe('1 texture unresolved');
    expect(unresolvedText(['a.png', 'b.tga'])).toBe('2 textures unresolved');
  });
});

describe('framing', () => {
  it.each([[1, false], [0, false], [2.5, true]])('frames a radius of %d (bare %j)', (r, bare) => {
    const f = frameModel(r, bare);
    const radius = Math.max(0.0001, r);
    const d = (radius * 1.6 * (bare ? 0.62 : 1)) / Math.sin((17.5 * Math.PI) / 180);
    expect(f.distance).toBeCloseTo(d, 9);
    expect(f.position).toEqual([0.6 * d, 0.5 * d, 0.9 * d]);
    expect(f.near).toBeCloseTo(Math.max(0.02 * d, 0.01 * radius), 12);
    expect(f.far).toBeCloseTo(6 * d + 4 * radius, 9);
  });
});

describe('generated skies', () => {
  it('is the sun straight at the sun, the zenith overhead and the ground below', () => {
    const noon = SKIES.noon!;
    const sun = skyColour(noon, noon.elevation, noon.azimuth);
    expect(sun[0]).toBeCloseTo(noon.horizon[0] + (noon.zenith[0] - noon.horizon[0]) * Math.sin((62 * Math.PI) / 180) ** 1.3 + 40, 6);
    const below = skyColour(SKIES.dramatic!, -45, -125);
    expect(below[0]).toBeCloseTo(0.02, 3);
    const overhead = skyColour(SKIES.sunset!, 90, 0);
    expect(overhead[2]).toBeCloseTo(SKIES.sunset!.zenith[2], 3);
  });
  it('makes a 512 × 256 image', () => {
    const img = skyImage(SKIES.overcast!);
    expect(img.length).toBe(SKY_WIDTH * SKY_HEIGHT * 4);
    expect(img[3]).toBe(1);
  });
});

describe('loading models made by assimp', () => {
  it('loads an STL as one mesh with normals', async () => {
    const stl = file('box.stl');
    const m = await loadModel('stl', { url: stl.url, group: { files: [stl] } });
    expect(m.unresolved).toBe(0);
    expect(modelStats(m.object)).toMatchObject({ meshes: 1, triangles: 12, materials: 1, textures: 0 });
  });

  it('loads an OBJ with its MTL, and without it with default materials', async () => {
    const obj = file('box.obj');
    const withMtl = await loadModel('obj', { url: obj.url, group: { files: [obj, file('box.mtl')] } });
    const stats = modelStats(withMtl.object);
    expect(stats.triangles).toBe(12);
    const names: string[] = [];
    withMtl.object.traverse((o) => {
      const mat = (o as { material?: { name: string } }).material;
      if (mat) names.push(mat.name);
    });
    expect(names).toContain('Paint');
    const plain = await loadModel('obj', { url: obj.url, group: { files: [obj] } });
    expect(modelStats(plain.object).triangles).toBe(12);
  });

  it('loads a glTF whose buffer is found in the group by name, counting the texture it lacks', async () => {
    const gltf = file('box.gltf');
    const m = await loadModel('gltf', { url: gltf.url, group: { files: [gltf, file('box.bin')] } });
    expect(modelStats(m.object)).toMatchObject({ meshes: 1, triangles: 12, textures: 0 });
    expect(m.unresolvedNames).toEqual(['paint_albedo.tga']);
  });

  it('refuses a format it does not know', async () => {
    await expect(loadModel('usdz', { url: 'x', group: { files: [] } })).rejects.toThrow('unsupported model format: usdz');
  });
});
