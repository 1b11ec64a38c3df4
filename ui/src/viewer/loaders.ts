// Loading a model with three.js: glTF (with Draco, KTX2 and meshopt), OBJ
// with its MTL, STL and FBX. Every address a model refers to is looked up
// by file name in the model's file group; a missing texture is counted and
// stands in as a 1 × 1 picture, which is stripped from the materials after.
import * as THREE from 'three';
import { DRACOLoader } from 'three/examples/jsm/loaders/DRACOLoader.js';
import { FBXLoader } from 'three/examples/jsm/loaders/FBXLoader.js';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { KTX2Loader } from 'three/examples/jsm/loaders/KTX2Loader.js';
import { MTLLoader } from 'three/examples/jsm/loaders/MTLLoader.js';
import { OBJLoader } from 'three/examples/jsm/loaders/OBJLoader.js';
import { STLLoader } from 'three/examples/jsm/loaders/STLLoader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';
import { isModelExt, PLACEHOLDER_PNG, resolveInGroup, type FileGroup } from './file_group';

export const DRACO_PATH = '/vendor/three/draco/';
export const BASIS_PATH = '/vendor/three/basis/';
export const FLOOR_PATH = '/vendor/floor/';
export const FLOOR_PROPS = [{ name: 'Floor_Basic.fbx', label: 'Studio floor' }, { name: 'TT_Scifi.fbx', label: 'Sci-fi' }] as const;
export const DEFAULT_FLOOR = 'Floor_Basic.fbx';

// The address of a turntable model; an unknown name is the default one.
export const floorPropUrl = (name: string = DEFAULT_FLOOR) =>
  FLOOR_PATH + (FLOOR_PROPS.some((p) => p.name === name) ? name : DEFAULT_FLOOR);

// A turntable model of any units, one unit across with its top at height 0,
// so that the stage can size it to the model and set it under it.
export function normaliseFloorProp(model: THREE.Object3D): THREE.Object3D {
  // FBX brings Phong materials, which the image-based light and the path
  // tracer pass by: the floor wears physically based ones of the same look.
  model.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    const swap = (m: THREE.Material) => {
      const phong = m as THREE.MeshPhongMaterial;
      if (!phong.isMeshPhongMaterial) return m;
      const pbr = new THREE.MeshStandardMaterial({ name: phong.name, color: phong.color, map: phong.map, emissive: phong.emissive,
        emissiveMap: phong.emissiveMap, roughness: Math.max(0.05, 1 - Math.min(1, phong.shininess / 100)), metalness: 0 });
      phong.dispose();
      return pbr;
    };
    mesh.material = Array.isArray(mesh.material) ? mesh.material.map(swap) : swap(mesh.material);
  });
  const box = new THREE.Box3().setFromObject(model);
  const holder = new THREE.Group();
  holder.name = 'floor-prop';
  holder.add(model);
  if (box.isEmpty()) return holder;
  const across = Math.max(box.max.x - box.min.x, box.max.z - box.min.z, 1e-6);
  const centre = box.getCenter(new THREE.Vector3());
  model.position.sub(new THREE.Vector3(centre.x, box.max.y, centre.z)).divideScalar(across);
  model.scale.divideScalar(across);
  return holder;
}

export async function loadFloorProp(name: string = DEFAULT_FLOOR): Promise<THREE.Object3D> {
  return normaliseFloorProp(await new FBXLoader().loadAsync(floorPropUrl(name)));
}

export interface LoadedModel {
  object: THREE.Object3D;
  unresolved: number;
  unresolvedNames: string[];
  animations: THREE.AnimationClip[];
}

const MAP_SLOTS = ['map', 'normalMap', 'bumpMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'emissiveMap', 'alphaMap',
  'specularMap', 'displacementMap', 'lightMap'] as const;

function isPlaceholder(t: THREE.Texture): boolean {
  const img = t.image as { width?: number; height?: number; src?: string } | null | undefined;
  return img?.src === PLACEHOLDER_PNG || (img?.width === 1 && img?.height === 1);
}

// Releases and removes every map that is the placeholder or any 1 × 1 image.
export function stripPlaceholderMaps(object: THREE.Object3D): void {
  object.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      const slots = m as unknown as Record<string, THREE.Texture | null | undefined>;
      for (const slot of MAP_SLOTS) {
        const t = slots[slot];
        if (t && isPlaceholder(t)) {
          t.dispose();
          slots[slot] = null;
          m.needsUpdate = true;
        }
      }
    }
  });
}

export async function loadModel(ext: string, opts: { url: string; group: FileGroup; renderer?: THREE.WebGLRenderer }): Promise<LoadedModel> {
  const kind = ext.toLowerCase();
  if (!isModelExt(kind)) throw new Error(`unsupported model format: ${ext}`);
  const missing = new Set<string>();
  const manager = new THREE.LoadingManager();
  manager.setURLModifier((address) => resolveInGroup(address, opts.group, missing));
  let object: THREE.Object3D;
  let animations: THREE.AnimationClip[] = [];

  if (kind === 'glb' || kind === 'gltf') {
    // Relative references resolve by name in the group, not against the
    // model's own address (a blob or data address has no folder).
    const loader = new GLTFLoader(manager).setResourcePath('./');
    const draco = new DRACOLoader(manager).setDecoderPath(DRACO_PATH);
    loader.setDRACOLoader(draco);
    if (opts.renderer) loader.setKTX2Loader(new KTX2Loader(manager).setTranscoderPath(BASIS_PATH).detectSupport(opts.renderer));
    loader.setMeshoptDecoder(MeshoptDecoder);
    try {
      const gltf = await loader.loadAsync(opts.url);
      object = gltf.scene;
      animations = gltf.animations;
    } finally {
      draco.dispose();
    }
  } else if (kind === 'obj') {
    const loader = new OBJLoader(manager);
    const mtl = opts.group.files.find((f) => f.name.toLowerCase().endsWith('.mtl'));
    if (mtl) {
      try {
        const materials = await new MTLLoader(manager).loadAsync(mtl.url);
        materials.preload();
        loader.setMaterials(materials);
      } catch {
        // A broken material file leaves the default materials.
      }
    }
    object = await loader.loadAsync(opts.url);
  } else if (kind === 'stl') {
    const geometry = await new STLLoader(manager).loadAsync(opts.url);
    geometry.computeVertexNormals();
    object = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({ metalness: 0, roughness: 0.75 }));
    return { object, unresolved: 0, unresolvedNames: [], animations: [] };
  } else {
    object = await new FBXLoader(manager).loadAsync(opts.url);
    animations = object.animations;
  }
  stripPlaceholderMaps(object);
  const unresolvedNames = [...missing];
  return { object, unresolved: unresolvedNames.length, unresolvedNames, animations };
}

export interface ModelStats {
  meshes: number;
  vertices: number;
  triangles: number;
  materials: number;
  textures: number;
}

export function modelStats(object: THREE.Object3D): ModelStats {
  const materials = new Set<THREE.Material>();
  const textures = new Set<THREE.Texture>();
  let meshes = 0;
  let vertices = 0;
  let triangles = 0;
  object.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh) return;
    meshes++;
    const g = mesh.geometry;
    const count = g.attributes.position?.count ?? 0;
    vertices += count;
    triangles += (g.index ? g.index.count : count) / 3;
    for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) {
      materials.add(m);
      const slots = m as unknown as Record<string, unknown>;
      for (const slot of MAP_SLOTS) if (slots[slot] instanceof THREE.Texture) textures.add(slots[slot] as THREE.Texture);
    }
  });
  return { meshes, vertices, triangles: Math.round(triangles), materials: materials.size, textures: textures.size };
}
