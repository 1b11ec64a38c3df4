// The test shapes the viewer shows instead of a file: a sphere, a rounded
// cube and a two-sided plane, all wearing one grey material named "material".
import * as THREE from 'three';
import { RoundedBoxGeometry } from 'three/examples/jsm/geometries/RoundedBoxGeometry.js';
import { mergeVertices } from 'three/examples/jsm/utils/BufferGeometryUtils.js';

export type ProceduralShape = 'sphere' | 'cube' | 'plane';

export interface OrbitLimits {
  minAzimuth: number;
  maxAzimuth: number;
  minPolar: number;
  maxPolar: number;
}

export interface ProceduralInfo {
  shape: ProceduralShape;
  facing: [number, number, number];
  limits?: OrbitLimits;
}

const deg = (d: number) => (d * Math.PI) / 180;
export const PLANE_LIMITS: OrbitLimits = { minAzimuth: -deg(45), maxAzimuth: deg(45), minPolar: deg(45), maxPolar: deg(135) };

export const shapeOf = (name: string): ProceduralShape => (name === 'cube' || name === 'plane' ? name : 'sphere');

export function loadProcedural(name: string): THREE.Mesh {
  const shape = shapeOf(name);
  let geometry: THREE.BufferGeometry;
  if (shape === 'cube') geometry = new RoundedBoxGeometry(1.6, 1.6, 1.6, 6, 0.12);
  else if (shape === 'plane') geometry = new THREE.PlaneGeometry(2, 2);
  else geometry = new THREE.SphereGeometry(1, 96, 64);
  if (shape !== 'sphere' && geometry.attributes.uv && geometry.attributes.normal) {
    if (!geometry.index) geometry = mergeVertices(geometry);
    geometry.computeTangents();
  }
  const material = new THREE.MeshStandardMaterial({ color: 0x9a9a9a, roughness: 0.7, metalness: 0, side: shape === 'plane' ? THREE.DoubleSide : THREE.FrontSide });
  material.name = 'material';
  const mesh = new THREE.Mesh(geometry, material);
  mesh.name = 'material';
  const info: ProceduralInfo = { shape, facing: [0, 0, 1], ...(shape === 'plane' ? { limits: PLANE_LIMITS } : {}) };
  mesh.userData.procedural = info;
  return mesh;
}
