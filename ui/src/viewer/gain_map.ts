// HDR environments of the lighting pack: an SDR base picture, a gain-map
// picture and their metadata, decoded on the graphics card by gainmap-js
// into a half-float equirectangular texture.
import * as THREE from 'three';
import { decode } from '@monogrid/gainmap-js';

export interface GainMapEntry {
  name: string;
  base: string;
  gainMap: string;
  meta: { minContentBoost: number; maxContentBoost: number; gamma?: number; offsetSdr: number; offsetHdr: number; exposure: number };
}

// The pack's metadata in the decoder's terms, with the map applied in full:
// gain = 2^(log2 min + (log2 max − log2 min) × v^(1/gamma)).
export function decoderMetadata(meta: GainMapEntry['meta']) {
  const min = Math.log2(meta.minContentBoost);
  const max = Math.log2(meta.maxContentBoost);
  const gamma = meta.gamma ?? 1;
  const three = (v: number): [number, number, number] => [v, v, v];
  return {
    gainMapMin: three(min), gainMapMax: three(max), gamma: three(gamma),
    offsetSdr: three(meta.offsetSdr), offsetHdr: three(meta.offsetHdr),
    hdrCapacityMin: 0, hdrCapacityMax: Math.max(max, 1e-6), maxDisplayBoost: 2 ** Math.max(max, 1e-6),
  };
}

// What the decoded picture is multiplied by.
export const gainMapExposure = (meta: GainMapEntry['meta']) => (meta.exposure > 0 ? meta.exposure : 0);

async function fetchPicture(address: string): Promise<ImageBitmap> {
  const res = await fetch(address);
  if (!res.ok) throw new Error(`HDRI fetch ${res.status}: ${address}`);
  return createImageBitmap(await res.blob(), { colorSpaceConversion: 'none', premultiplyAlpha: 'none', imageOrientation: 'flipY' });
}

// The decoded picture stays on the graphics card for drawing and lighting
// (reading half floats back gives nothing on some drivers); the path tracer
// gets a copy read back into memory.
export async function loadGainMap(entry: GainMapEntry, renderer: THREE.WebGLRenderer): Promise<{ picture: THREE.Texture; equirect: THREE.DataTexture }> {
  const [base, gain] = await Promise.all([fetchPicture(entry.base), fetchPicture(entry.gainMap)]);
  const sdr = new THREE.Texture(base);
  sdr.colorSpace = THREE.SRGBColorSpace;
  sdr.flipY = false;
  sdr.needsUpdate = true;
  const gainMap = new THREE.Texture(gain);
  gainMap.flipY = false;
  gainMap.needsUpdate = true;
  type Picture = Parameters<typeof decode>[0]['sdr'];
  const result = decode({ renderer, sdr: sdr as unknown as Picture, gainMap: gainMap as unknown as Picture, ...decoderMetadata(entry.meta) });
  const picture = result.renderTarget.texture;
  picture.mapping = THREE.EquirectangularReflectionMapping;
  picture.colorSpace = THREE.LinearSRGBColorSpace;
  const equirect = result.toDataTexture({ mapping: THREE.EquirectangularReflectionMapping });
  equirect.colorSpace = THREE.LinearSRGBColorSpace;
  sdr.dispose();
  gainMap.dispose();
  base.close();
  gain.close();
  return { picture, equirect };
}
