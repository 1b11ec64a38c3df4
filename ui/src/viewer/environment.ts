// The image-based light: a generated sky, an HDR picture of the lighting
// pack, or the built-in studio room, each prefiltered once per renderer and
// id and reused.
import * as THREE from 'three';
import { RoomEnvironment } from 'three/examples/jsm/environments/RoomEnvironment.js';
import { assetPacks } from '../plugin/loader';
import { loadGainMap, type GainMapEntry, gainMapExposure } from './gain_map';
import { SKIES, skyImage, SKY_HEIGHT, SKY_WIDTH } from './sky';

export const LIGHTING_PACK = 'vault-lighting';
export const STUDIO = 'studio';

export interface Environment {
  id: string;
  // The prefiltered map for lighting, and the picture for a backdrop.
  lighting: THREE.Texture;
  backdrop: THREE.Texture;
  // An equirectangular picture with its pixels at hand, which the path tracer samples.
  equirect: THREE.Texture;
  // Multiplies the scene's environment intensity (an HDR's own exposure).
  gain: number;
}

export type EnvSource = { kind: 'sky'; sky: string } | { kind: 'hdri'; name: string } | { kind: 'studio' };

export function envSource(id: string): EnvSource {
  if (id.startsWith('hdri:')) return { kind: 'hdri', name: id.slice(5) };
  if (Object.hasOwn(SKIES, id)) return { kind: 'sky', sky: id };
  return { kind: 'studio' };
}

let packList: Promise<GainMapEntry[]> | null = null;

// The lighting pack's list, loaded on first use; no pack reads as empty.
export function lightingPackList(fetcher: typeof fetch = fetch): Promise<GainMapEntry[]> {
  if (packList) return packList;
  const base = assetPacks.get(LIGHTING_PACK);
  if (!base) return Promise.resolve([]);
  const folder = `${base}assets/hdri/`;
  packList = fetcher(`${folder}manifest.json`)
    .then((r) => (r.ok ? r.json() : []))
    .then((list: unknown) => {
      const items = Array.isArray(list) ? list : ((list as { hdris?: unknown[] })?.hdris ?? []);
      return (items as GainMapEntry[]).filter((e) => e && typeof e.name === 'string').map((e) => ({
        ...e, base: new URL(e.base, new URL(folder, location.href)).href, gainMap: new URL(e.gainMap, new URL(folder, location.href)).href,
      }));
    })
    .catch(() => []);
  return packList;
}

export function forgetLightingPack(): void {
  packList = null;
}

const caches = new WeakMap<THREE.WebGLRenderer, Map<string, Promise<Environment>>>();

function prefilter(renderer: THREE.WebGLRenderer, picture: THREE.Texture, id: string, gain: number): Environment {
  const pmrem = new THREE.PMREMGenerator(renderer);
  const lighting = pmrem.fromEquirectangular(picture).texture;
  pmrem.dispose();
  return { id, lighting, backdrop: picture, equirect: picture, gain };
}

// The image reads top (zenith) to bottom; a texture's first row is its
// bottom, where the equirectangular lookup puts the ground.
export function bottomUp(rows: Float32Array, width: number, height: number): Float32Array {
  const out = new Float32Array(rows.length);
  const stride = width * 4;
  for (let r = 0; r < height; r++) out.set(rows.subarray(r * stride, (r + 1) * stride), (height - 1 - r) * stride);
  return out;
}

function skyPicture(name: string): THREE.DataTexture {
  const picture = new THREE.DataTexture(bottomUp(skyImage(SKIES[name]!), SKY_WIDTH, SKY_HEIGHT), SKY_WIDTH, SKY_HEIGHT, THREE.RGBAFormat, THREE.FloatType);
  picture.mapping = THREE.EquirectangularReflectionMapping;
  picture.colorSpace = THREE.LinearSRGBColorSpace;
  picture.needsUpdate = true;
  return picture;
}

// The room exists only as a scene; the path tracer sees it as the even
// light of the overcast sky.
function studio(renderer: THREE.WebGLRenderer, id: string): Environment {
  const pmrem = new THREE.PMREMGenerator(renderer);
  const room = new RoomEnvironment();
  const lighting = pmrem.fromScene(room, 0.04).texture;
  room.dispose();
  pmrem.dispose();
  return { id, lighting, backdrop: lighting, equirect: skyPicture('overcast'), gain: 1 };
}

function sky(renderer: THREE.WebGLRenderer, id: string, name: string): Environment {
  return prefilter(renderer, skyPicture(name), id, 1);
}

async function build(renderer: THREE.WebGLRenderer, id: string): Promise<Environment> {
  const source = envSource(id);
  if (source.kind === 'sky') return sky(renderer, id, source.sky);
  if (source.kind === 'hdri') {
    const entry = (await lightingPackList()).find((e) => e.name === source.name);
    if (entry) {
      const { picture, equirect } = await loadGainMap(entry, renderer);
      return { ...prefilter(renderer, picture, id, gainMapExposure(entry.meta)), equirect };
    }
  }
  return studio(renderer, id);
}

export function environment(renderer: THREE.WebGLRenderer, id: string): Promise<Environment> {
  let cache = caches.get(renderer);
  if (!cache) caches.set(renderer, (cache = new Map()));
  let env = cache.get(id);
  if (!env) {
    env = build(renderer, id);
    cache.set(id, env);
    // A failed fetch is tried again next time.
    env.catch(() => cache.delete(id));
  }
  return env;
}

export function releaseEnvironments(renderer: THREE.WebGLRenderer): void {
  const cache = caches.get(renderer);
  if (!cache) return;
  for (const env of cache.values()) {
    env.then((e) => {
      e.lighting.dispose();
      e.backdrop.dispose();
      e.equirect.dispose();
    }, () => {});
  }
  caches.delete(renderer);
}

export const ENVIRONMENTS = [
  { id: 'noon', label: 'Noon' }, { id: 'softbox', label: 'Soft box' }, { id: 'sunset', label: 'Sunset' },
  { id: 'overcast', label: 'Overcast' }, { id: 'dramatic', label: 'Dramatic' }, { id: STUDIO, label: 'Studio' },
];
