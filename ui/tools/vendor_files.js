// The files the build copies from npm packages into the output folder, at
// the addresses the 3D loaders fetch them from at run time, and the floor
// models the build makes with Blender. Nothing of these comes from a CDN.
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';

const DRACO = 'three/examples/jsm/libs/draco';
const BASIS = 'three/examples/jsm/libs/basis';

// [address under the output folder, file under node_modules]
export const VENDOR_FILES = [
  ['vendor/three/draco/draco_decoder.js', `${DRACO}/draco_decoder.js`],
  ['vendor/three/draco/draco_decoder.wasm', `${DRACO}/draco_decoder.wasm`],
  ['vendor/three/draco/draco_encoder.js', `${DRACO}/draco_encoder.js`],
  ['vendor/three/draco/draco_wasm_wrapper.js', `${DRACO}/draco_wasm_wrapper.js`],
  ['vendor/three/draco/README.md', `${DRACO}/README.md`],
  ['vendor/three/draco/gltf/draco_decoder.js', `${DRACO}/gltf/draco_decoder.js`],
  ['vendor/three/draco/gltf/draco_decoder.wasm', `${DRACO}/gltf/draco_decoder.wasm`],
  ['vendor/three/draco/gltf/draco_encoder.js', `${DRACO}/gltf/draco_encoder.js`],
  ['vendor/three/draco/gltf/draco_wasm_wrapper.js', `${DRACO}/gltf/draco_wasm_wrapper.js`],
  ['vendor/three/basis/basis_transcoder.js', `${BASIS}/basis_transcoder.js`],
  ['vendor/three/basis/basis_transcoder.wasm', `${BASIS}/basis_transcoder.wasm`],
  ['vendor/three/basis/README.md', `${BASIS}/README.md`],
];

export const FLOOR_MODELS = ['Floor_Basic.fbx', 'TT_Scifi.fbx'];

// Where the web build keeps the files of its built-in asset packs: the
// lighting pack's environments (made by the build with ImageMagick) go
// under its base address, where the viewer reads their list.
export const builtInPackBase = (id) => `plugins/${id}/`;
export const LIGHTING_PACK = 'vault-lighting';

// A Vite plugin that copies them once the bundle is written. The floor
// models come from `floorDir` (made by the build with Blender); when the
// build has none, the viewer draws its plain floor disc instead. The
// lighting pack's files come from `lightingDir` (ImageMagick); without them
// the pack lists no environment.
export function vendorFiles({ modules, floorDir, lightingDir }) {
  let outDir = '';
  return {
    name: 'novra-vendor-files',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir;
    },
    closeBundle() {
      const copies = VENDOR_FILES.map(([to, from]) => [to, join(modules, from)]);
      if (floorDir) for (const name of FLOOR_MODELS) copies.push([`vendor/floor/${name}`, join(floorDir, name)]);
      if (lightingDir) {
        const hdri = join(lightingDir, 'assets/hdri');
        for (const name of readdirSync(hdri)) copies.push([`${builtInPackBase(LIGHTING_PACK)}assets/hdri/${name}`, join(hdri, name)]);
      }
      for (const [to, from] of copies) {
        if (!existsSync(from)) throw new Error(`missing vendor file ${from}`);
        mkdirSync(dirname(join(outDir, to)), { recursive: true });
        copyFileSync(from, join(outDir, to));
      }
    },
  };
}
