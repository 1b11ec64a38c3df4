// Material channel views: every material is swapped for an unlit one that
// shows one channel ("lit" and "baseColor" the colour), and swapped back
// for "none".
import * as THREE from 'three';
import type { ViewChannel } from './stage_rules';

type Source = THREE.MeshStandardMaterial & Partial<THREE.MeshPhysicalMaterial>;

// Which map a channel reads, which of its components, and what it shows without one.
interface ChannelPlan { map: THREE.Texture | null; pick: 'rgb' | 'r' | 'g' | 'b' | 'avg'; fallback: THREE.Color; tint: THREE.Color }

// A bound slot whose packed map keeps a channel in another component says
// so here (see material_slots.ts).
export const PACKED_COMPONENTS = 'novraPackedComponents';

export function channelPlan(m: Source, channel: ViewChannel): ChannelPlan {
  const packed = (m.userData?.[PACKED_COMPONENTS] ?? {}) as Partial<Record<'roughness' | 'metallic' | 'ao', 'r' | 'g' | 'b'>>;
  const white = new THREE.Color(1, 1, 1);
  const grey = (v: number) => new THREE.Color(v, v, v);
  switch (channel) {
    case 'normal': return { map: m.normalMap ?? null, pick: 'rgb', fallback: new THREE.Color(0.5, 0.5, 1), tint: white };
    case 'emissive': return m.emissiveMap
      ? { map: m.emissiveMap, pick: 'rgb', fallback: white, tint: m.emissive?.clone() ?? white }
      : { map: null, pick: 'rgb', fallback: m.emissive?.clone() ?? new THREE.Color(0, 0, 0), tint: white };
    case 'ao': return { map: m.aoMap ?? null, pick: packed.ao ?? 'r', fallback: white, tint: white };
    case 'height': return { map: m.displacementMap ?? m.bumpMap ?? null, pick: 'avg', fallback: grey(0.5), tint: white };
    case 'roughness': return { map: m.roughnessMap ?? null, pick: packed.roughness ?? 'g', fallback: grey(m.roughness ?? 1), tint: white };
    case 'metalness': return { map: m.metalnessMap ?? null, pick: packed.metallic ?? 'b', fallback: grey(m.metalness ?? 0), tint: white };
    default: return { map: m.map ?? null, pick: 'rgb', fallback: m.color?.clone() ?? white, tint: white };
  }
}

const PICK = { rgb: 0, r: 1, g: 2, b: 3, avg: 4 } as const;

function unlit(plan: ChannelPlan): THREE.ShaderMaterial {
  return new THREE.ShaderMaterial({
    uniforms: {
      map: { value: plan.map }, hasMap: { value: plan.map ? 1 : 0 }, pick: { value: PICK[plan.pick] },
      fallback: { value: plan.fallback }, tint: { value: plan.tint }
    },
    vertexShader: 'varying vec2 vUv; void main() { vUv = uv; gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }',
    fragmentShader: `
      uniform sampler2D map; uniform int hasMap; uniform int pick; uniform vec3 fallback; uniform vec3 tint;
      varying vec2 vUv;
      void main() {
        vec3 c = fallback;
        if (hasMap == 1) {
          vec3 t = texture2D(map, vUv).rgb;
          c = pick == 1 ? vec3(t.r) : pick == 2 ? vec3(t.g) : pick == 3 ? vec3(t.b) : pick == 4 ? vec3((t.r + t.g + t.b) / 3.0) : t;
          c *= tint;
        }
        gl_FragColor = vec4(c, 1.0);
        #include <colorspace_fragment>
      }`,
  });
}

const ORIGINAL = 'novraLitMaterial';

export function applyChannel(model: THREE.Object3D, channel: ViewChannel): void {
  model.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh || !(mesh.geometry.attributes.uv || mesh.geometry.attributes.position)) return;
    if (mesh.name === 'novra-viewer-lines') return;
    const lit = (mesh.userData[ORIGINAL] as THREE.Material | THREE.Material[] | undefined) ?? mesh.material;
    if (mesh.userData[ORIGINAL]) {
      for (const m of Array.isArray(mesh.material) ? mesh.material : [mesh.material]) m.dispose();
    }
    if (channel === 'none') {
      mesh.material = lit;
      delete mesh.userData[ORIGINAL];
      return;
    }
    mesh.userData[ORIGINAL] = lit;
    const swap = (m: THREE.Material) => {
      const plan = channelPlan(m as Source, channel);
      const material = unlit(plan);
      material.side = m.side;
      return material;
    };
    mesh.material = Array.isArray(lit) ? lit.map(swap) : swap(lit);
  });
}
