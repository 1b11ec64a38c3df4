/// <reference types="node" />
import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import path from 'node:path';
import * as THREE from 'three';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { FLOOR_MODELS, VENDOR_FILES } from '../../tools/vendor_files.js';
import { decoderMetadata, gainMapExposure } from '../../src/viewer/gain_map';
import { bottomUp, envSource } from '../../src/viewer/environment';
import { BASIS_PATH, DRACO_PATH, FLOOR_PATH, floorPropUrl, modelStats, normaliseFloorProp } from '../../src/viewer/loaders';
import { loadProcedural, PLANE_LIMITS } from '../../src/viewer/procedural';
import { captureSize, lineLook, stagePixelRatio, statsLines, toneCurve, unresolvedLines, clipFrames } from '../../src/viewer/stage_rules';

const modules = path.resolve(import.meta.dirname, '../../node_modules');

describe('decoder and floor addresses', () => {
  it('copies every decoder file the asset table carries, from a file that exists', () => {
    expect(VENDOR_FILES.map(([to]) => `/${to}`).sort()).toEqual([
      '/vendor/three/basis/README.md', '/vendor/three/basis/basis_transcoder.js', '/vendor/three/basis/basis_transcoder.wasm',
      '/vendor/three/draco/README.md', '/vendor/three/draco/draco_decoder.js', '/vendor/three/draco/draco_decoder.wasm',
      '/vendor/three/draco/draco_encoder.js', '/vendor/three/draco/draco_wasm_wrapper.js',
      '/vendor/three/draco/gltf/draco_decoder.js', '/vendor/three/draco/gltf/draco_decoder.wasm',
      '/vendor/three/draco/gltf/draco_encoder.js', '/vendor/three/draco/gltf/draco_wasm_wrapper.js',
    ]);
    for (const [, from] of VENDOR_FILES) expect(fs.existsSync(path.join(modules, from!)), from).toBe(true);
    expect(FLOOR_MODELS).toEqual(['Floor_Basic.fbx', 'TT_Scifi.fbx']);
  });

  // What the Draco loader asks for, from the folder the loaders give it.
  it.each([
    ['wasm', ['/vendor/three/draco/draco_wasm_wrapper.js', '/vendor/three/draco/draco_decoder.wasm']],
    ['js', ['/vendor/three/draco/draco_decoder.js']],
  ])('the Draco decoder of type %s loads from the asset table', async (type, wanted) => {
    const asked: string[] = [];
    const loader = new DRACOLoader().setDecoderPath(DRACO_PATH).setDecoderConfig({ type });
    (loader as unknown as { _loadLibrary: (url: string) => Promise<unknown> })._loadLibrary = async (url) => {
      asked.push(DRACO_PATH + url);
      return '';
    };
    await (loader as unknown as { _initDecoder: () => Promise<unknown> })._initDecoder().catch(() => {});
    expect(asked).toEqual(wanted);
    loader.dispose();
  });

  it.each([
    [undefined, '/vendor/floor/Floor_Basic.fbx'], ['TT_Scifi.fbx', '/vendor/floor/TT_Scifi.fbx'], ['../etc/passwd', '/vendor/floor/Floor_Basic.fbx'],
  ] as [string | undefined, string][])('the turntable %s loads from %s', (name, url) => expect(floorPropUrl(name)).toBe(url));

  it('keeps the transcoder and floor folders where the table has them', () => {
    expect([DRACO_PATH, BASIS_PATH, FLOOR_PATH]).toEqual(['/vendor/three/draco/', '/vendor/three/basis/', '/vendor/floor/']);
  });
});

describe('floor models', () => {
  it('sets a model of any units one unit across with its top at height 0', () => {
    const disc = new THREE.Mesh(new THREE.CylinderGeometry(51, 51, 4), new THREE.MeshStandardMaterial());
    disc.position.set(10, -2, 3);
    const prop = normaliseFloorProp(disc);
    const box = new THREE.Box3().setFromObject(prop);
    expect(box.max.x - box.min.x).toBeCloseTo(1, 6);
    expect(box.max.y).toBeCloseTo(0, 6);
    expect((box.min.x + box.max.x) / 2).toBeCloseTo(0, 6);
    expect((box.min.z + box.max.z) / 2).toBeCloseTo(0, 6);
  });
});

describe('statistics', () => {
  it.each([
    [{ meshes: 1, vertices: 556, triangles: 968, materials: 1, textures: 2 }, ['1 mesh', '556 vertices', '968 triangles', '1 material', '2 textures']],
    [{ meshes: 3, vertices: 1, triangles: 1, materials: 0, textures: 1 }, ['3 meshes', '1 vertex', '1 triangle', '0 materials', '1 texture']],
    [{ meshes: 2, vertices: 125000, triangles: 2500000, materials: 12, textures: 0 }, ['2 meshes', '125,000 vertices', '2,500,000 triangles', '12 materials', '0 textures']],
  ])('%j reads %j', (stats, lines) => expect(statsLines(stats)).toEqual(lines));

  it('counts the shapes of the test models, indexed or not', () => {
    expect(modelStats(loadProcedural('sphere'))).toMatchObject({ meshes: 1, vertices: 97 * 65, triangles: 96 * 63 * 2, materials: 1, textures: 0 });
    expect(modelStats(loadProcedural('plane'))).toMatchObject({ triangles: 2, vertices: 4 });
    const group = new THREE.Group();
    const m = new THREE.MeshStandardMaterial({ map: new THREE.Texture(), normalMap: new THREE.Texture() });
    group.add(new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1).toNonIndexed(), m), new THREE.Mesh(new THREE.BoxGeometry(), m));
    expect(modelStats(group)).toEqual({ meshes: 2, vertices: 60, triangles: 24, materials: 1, textures: 2 });
  });

  it.each([
    [[], []],
    [['a.png'], ['1 texture unresolved', 'Missing: a.png']],
    [['a.png', 'b.tga'], ['2 textures unresolved', 'Missing: a.png, b.tga']],
  ])('unresolved %j reads %j', (names, lines) => expect(unresolvedLines(names)).toEqual(lines));
});

describe('procedural shapes', () => {
  it.each([
    ['sphere', 'sphere', false], ['cube', 'cube', true], ['plane', 'plane', true], ['torus', 'sphere', false],
  ])('%s makes the %s', (name, shape, tangents) => {
    const mesh = loadProcedural(name);
    expect(mesh.userData.procedural).toMatchObject({ shape, facing: [0, 0, 1] });
    expect(mesh.name).toBe('material');
    expect((mesh.material as THREE.MeshStandardMaterial).name).toBe('material');
    expect((mesh.material as THREE.MeshStandardMaterial).color.getHex()).toBe(0x9a9a9a);
    expect(!!mesh.geometry.attributes.tangent).toBe(tangents);
    expect(mesh.userData.procedural.limits).toEqual(shape === 'plane' ? PLANE_LIMITS : undefined);
  });
  it('sizes the rounded cube 1.6 on each side', () => {
    const box = new THREE.Box3().setFromObject(loadProcedural('cube'));
    expect(box.max.x - box.min.x).toBeCloseTo(1.6, 6);
  });
});

describe('stage rules', () => {
  it.each([
    [1600, 900, 1024, { width: 1024, height: 576 }], [900, 1600, 2048, { width: 1152, height: 2048 }],
    [500, 500, 4096, { width: 4096, height: 4096 }], [0, 0, 1024, { width: 1024, height: 1024 }],
  ])('a %d × %d view captured at %d is %j', (w, h, long, size) => expect(captureSize(w, h, long)).toEqual(size));
  it.each([[1, 1.5], [1.75, 1.75], [3, 2], [0, 1.5]])('a device ratio of %d draws at %d', (d, r) => expect(stagePixelRatio(d)).toBe(r));
  it.each([['filmic', 'agx'], ['punchy', 'aces'], ['neutral', 'neutral'], ['sepia', 'agx']])('tone %s uses %s', (t, c) => expect(toneCurve(t)).toBe(c));
  it.each([
    ['wireframe', 'metro', { colour: '#c9ced3', opacity: 0.95 }], ['wireframe', 'dock', { colour: '#3b82f6', opacity: 0.95 }],
    ['edges', 'metro', { colour: '#ff805e', opacity: 0.85 }],
  ] as const)('%s lines in %s chrome', (mode, chrome, look) => expect(lineLook(mode, chrome, '#ff805e')).toEqual(look));
  it.each([
    ['noon', { kind: 'sky', sky: 'noon' }], ['dramatic', { kind: 'sky', sky: 'dramatic' }], ['studio', { kind: 'studio' }],
    ['foo', { kind: 'studio' }], ['hdri:Warehouse', { kind: 'hdri', name: 'Warehouse' }], ['toString', { kind: 'studio' }],
  ])('environment %s is %j', (id, source) => expect(envSource(id)).toEqual(source));
  it.each([[2, 30, 60], [1.9583, undefined, 59], [0, 24, 1], [1, 24, 24]])('a clip of %d s at %s fps has %d frames', (d, fps, n) => expect(clipFrames(d, fps)).toBe(n));
});

describe('gain maps', () => {
  // The decoder's gain at a map value v: 2^(mix(min, max, v^(1/gamma)) × weight).
  const gain = (m: ReturnType<typeof decoderMetadata>, v: number) => {
    const weight = Math.min(1, Math.max(0, (Math.log2(m.maxDisplayBoost) - m.hdrCapacityMin) / (m.hdrCapacityMax - m.hdrCapacityMin)));
    return 2 ** ((m.gainMapMin[0] + (m.gainMapMax[0] - m.gainMapMin[0]) * v ** (1 / m.gamma[0])) * weight);
  };
  it.each<[{ minContentBoost: number; maxContentBoost: number; gamma?: number; offsetSdr: number; offsetHdr: number; exposure: number }]>([
    [{ minContentBoost: 1, maxContentBoost: 16, gamma: 1, offsetSdr: 0.015625, offsetHdr: 0.015625, exposure: 1 }],
    [{ minContentBoost: 0.5, maxContentBoost: 64, gamma: 2.2, offsetSdr: 0, offsetHdr: 0, exposure: 2 }],
    [{ minContentBoost: 1, maxContentBoost: 8, offsetSdr: 0.01, offsetHdr: 0.02, exposure: 0 }],
  ])('decodes %j with the gain table of the lighting pack', (meta) => {
    const m = decoderMetadata(meta);
    for (const i of [0, 1, 64, 128, 200, 255]) {
      const table = 2 ** (Math.log2(meta.minContentBoost) + (Math.log2(meta.maxContentBoost) - Math.log2(meta.minContentBoost)) * (i / 255) ** (1 / (meta.gamma ?? 1)));
      expect(gain(m, i / 255)).toBeCloseTo(table, 9);
    }
    expect(m.offsetSdr).toEqual([meta.offsetSdr, meta.offsetSdr, meta.offsetSdr]);
    expect(m.offsetHdr).toEqual([meta.offsetHdr, meta.offsetHdr, meta.offsetHdr]);
    expect(gainMapExposure(meta)).toBe(meta.exposure > 0 ? meta.exposure : 0);
  });
});

describe('sky textures', () => {
  it('puts the zenith row last, where the lookup reads straight up', () => {
    const rows = new Float32Array([1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3]);
    expect([...bottomUp(rows, 1, 3)]).toEqual([3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1]);
  });
  it('gives floor models physically based materials', () => {
    const prop = normaliseFloorProp(new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshPhongMaterial({ color: 0x515356, shininess: 30 })));
    const mesh = prop.children[0] as THREE.Mesh;
    const m = mesh.material as THREE.MeshStandardMaterial;
    expect(m.isMeshStandardMaterial).toBe(true);
    expect(m.color.getHex()).toBe(0x515356);
    expect(m.roughness).toBeCloseTo(0.7, 6);
  });
});
