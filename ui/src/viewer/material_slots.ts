// The material slots of a loaded model and the binding of each: a slot is
// one of the model's materials, by name, wherever meshes wear it. A bound
// slot wears a physically based copy of its own material with the plan of
// its binding applied; a slot without a binding wears its own material again.
import * as THREE from 'three';
import { PACKED_COMPONENTS } from './channel_view';
import type { MapSource } from './texture_sets';
import type { SlotPlan } from './slot_config';

const LIT = 'novraLitMaterial';
const LINES = 'novra-viewer-lines';

interface Use { mesh: THREE.Mesh; index: number | null }
interface Slot { name: string; original: THREE.Material; uses: Use[]; worn: THREE.Material; textures: THREE.Texture[] }

// The slot names of a model, in the order its meshes first wear them;
// a material without a name is named after its place.
export function slotNames(model: THREE.Object3D): string[] {
  return [...collect(model).keys()];
}

function collect(model: THREE.Object3D): Map<string, Slot> {
  const slots = new Map<string, Slot>();
  const byMaterial = new Map<THREE.Material, Slot>();
  model.traverse((o) => {
    const mesh = o as THREE.Mesh;
    if (!mesh.isMesh || mesh.name === LINES) return;
    // Under a channel view the mesh's own material waits aside.
    const own = (mesh.userData[LIT] as THREE.Material | THREE.Material[] | undefined) ?? mesh.material;
    const list = Array.isArray(own) ? own : [own];
    list.forEach((m, i) => {
      let slot = byMaterial.get(m);
      if (!slot) {
        let name = m.name || `Material ${slots.size + 1}`;
        while (slots.has(name) && slots.get(name)!.original !== m) name += ' 2';
        slot = slots.get(name) ?? { name, original: m, uses: [], worn: m, textures: [] };
        slots.set(name, slot);
        byMaterial.set(m, slot);
      }
      slot.uses.push({ mesh, index: Array.isArray(own) ? i : null });
    });
  });
  return slots;
}

type Physical = THREE.MeshPhysicalMaterial;

// A physically based copy of any material the loaders give (glTF's are
// already; FBX and OBJ bring Phong and Lambert ones).
function physicalCopy(m: THREE.Material): Physical {
  const src = m as Partial<THREE.MeshStandardMaterial & THREE.MeshPhongMaterial>;
  const out = new THREE.MeshPhysicalMaterial({ name: m.name, side: m.side });
  if (src.color) out.color.copy(src.color);
  if (src.emissive) out.emissive.copy(src.emissive);
  for (const key of ['map', 'normalMap', 'bumpMap', 'roughnessMap', 'metalnessMap', 'aoMap', 'emissiveMap', 'alphaMap'] as const) {
    const t = (src as Record<string, unknown>)[key];
    if (t instanceof THREE.Texture) (out as unknown as Record<string, THREE.Texture>)[key] = t;
  }
  if (typeof src.roughness === 'number') out.roughness = src.roughness;
  else if (typeof src.shininess === 'number') out.roughness = Math.max(0.05, 1 - Math.min(1, src.shininess / 100));
  if (typeof src.metalness === 'number') out.metalness = src.metalness;
  if (src.normalScale) out.normalScale.copy(src.normalScale);
  out.opacity = m.opacity;
  out.transparent = m.transparent;
  out.alphaTest = m.alphaTest;
  return out;
}

const PROPERTY = {
  baseColor: 'map', normal: 'normalMap', roughness: 'roughnessMap', metallic: 'metalnessMap', ao: 'aoMap',
  height: 'bumpMap', emissive: 'emissiveMap', specular: 'specularColorMap', opacity: 'alphaMap',
} as const;

// Which colour component three.js reads for each packed channel by default.
const READS = { roughness: 'g', metallic: 'b', ao: 'r' } as const;

export class SlotTextures {
  private cache = new Map<string, Promise<THREE.Texture>>();
  private loader = new THREE.TextureLoader();

  constructor(private flipY: boolean) {}

  get(source: MapSource): Promise<THREE.Texture> {
    const key = `${source.url}|${source.colourSpace}`;
    let t = this.cache.get(key);
    if (!t) {
      t = this.loader.loadAsync(source.url).then((tex) => {
        tex.colorSpace = source.colourSpace === 'srgb' ? THREE.SRGBColorSpace : THREE.NoColorSpace;
        tex.flipY = this.flipY;
        tex.wrapS = tex.wrapT = THREE.RepeatWrapping;
        tex.anisotropy = 4;
        tex.needsUpdate = true;
        return tex;
      });
      this.cache.set(key, t);
      t.catch(() => this.cache.delete(key));
    }
    return t;
  }

  dispose(): void {
    for (const t of this.cache.values()) t.then((tex) => tex.dispose(), () => {});
    this.cache.clear();
  }
}

function wear(slot: Slot, material: THREE.Material): void {
  for (const use of slot.uses) {
    const own = (use.mesh.userData[LIT] as THREE.Material | THREE.Material[] | undefined) ?? use.mesh.material;
    const next = use.index === null ? material : (own as THREE.Material[]).map((m, i) => (i === use.index ? material : m));
    if (use.mesh.userData[LIT]) use.mesh.userData[LIT] = next;
    else use.mesh.material = next;
  }
  if (slot.worn !== slot.original) {
    slot.worn.dispose();
    for (const t of slot.textures) t.dispose();
  }
  slot.worn = material;
}

async function build(slot: Slot, plan: SlotPlan, textures: SlotTextures): Promise<{ material: Physical; owned: THREE.Texture[] }> {
  const m = physicalCopy(slot.original);
  const owned: THREE.Texture[] = [];
  const components: Partial<Record<keyof typeof READS, 'r' | 'g' | 'b'>> = {};
  await Promise.all(Object.entries(plan.maps).map(async ([channel, source]) => {
    const property = PROPERTY[channel as keyof typeof PROPERTY];
    if (source === null) {
      (m as unknown as Record<string, THREE.Texture | null>)[property] = null;
      return;
    }
    if (!source) return;
    let shared: THREE.Texture;
    try {
      shared = await textures.get(source);
    } catch {
      return;
    }
    // Each slot tiles its own copy; the picture itself is shared.
    const tex = shared.clone();
    tex.repeat.set(plan.tiling, plan.tiling);
    tex.needsUpdate = true;
    owned.push(tex);
    (m as unknown as Record<string, THREE.Texture>)[property] = tex;
    if (channel in READS && source.component !== 'rgb') components[channel as keyof typeof READS] = source.component;
  }));
  // Tiling reaches the model's own maps too.
  for (const property of Object.values(PROPERTY)) {
    const t = (m as unknown as Record<string, THREE.Texture | null>)[property];
    if (t && !owned.includes(t) && plan.tiling !== 1) {
      const copy = t.clone();
      copy.repeat.set(plan.tiling, plan.tiling);
      copy.wrapS = copy.wrapT = THREE.RepeatWrapping;
      copy.needsUpdate = true;
      owned.push(copy);
      (m as unknown as Record<string, THREE.Texture>)[property] = copy;
    }
  }
  if (plan.maps.baseColor) m.color.set(0xffffff);
  if (plan.tint) m.color.multiply(new THREE.Color(plan.tint));
  if (plan.roughness !== undefined) m.roughness = plan.roughness;
  else if (m.roughnessMap && plan.maps.roughness) m.roughness = 1;
  if (plan.metalness !== undefined) m.metalness = plan.metalness;
  else if (m.metalnessMap && plan.maps.metallic) m.metalness = 1;
  m.normalScale.set(...plan.normalScale);
  m.aoMapIntensity = plan.aoIntensity;
  if (plan.emissive) {
    m.emissiveIntensity = plan.emissiveIntensity;
    if (m.emissiveMap) m.emissive.set(0xffffff);
  } else {
    m.emissiveMap = null;
    m.emissive.set(0x000000);
  }
  if (plan.maps.specular) m.specularIntensity = 1;
  m.opacity = plan.opacity;
  m.transparent = plan.transparent;
  m.depthWrite = !plan.transparent;
  m.alphaTest = plan.alphaTest;
  if (plan.alphaFrom === 'none' && !plan.transparent && plan.alphaTest === 0) m.alphaMap = null;
  swizzle(m, components);
  m.needsUpdate = true;
  return { material: m, owned };
}

// Packed maps whose channels sit elsewhere than three.js reads them.
function swizzle(m: THREE.Material, components: Partial<Record<keyof typeof READS, 'r' | 'g' | 'b'>>): void {
  const moved = (Object.entries(components) as [keyof typeof READS, 'r' | 'g' | 'b'][]).filter(([c, at]) => READS[c] !== at);
  if (moved.length === 0) return;
  m.userData[PACKED_COMPONENTS] = Object.fromEntries(moved);
  m.customProgramCacheKey = () => moved.map(([c, at]) => `${c}${at}`).join(',');
  m.onBeforeCompile = (shader) => {
    const chunk = (name: 'roughnessmap_fragment' | 'metalnessmap_fragment' | 'aomap_fragment', from: string, to: string) => {
      shader.fragmentShader = shader.fragmentShader.replace(`#include <${name}>`, THREE.ShaderChunk[name].replace(from, to));
    };
    for (const [channel, at] of moved) {
      if (channel === 'roughness') chunk('roughnessmap_fragment', 'texelRoughness.g', `texelRoughness.${at}`);
      if (channel === 'metallic') chunk('metalnessmap_fragment', 'texelMetalness.b', `texelMetalness.${at}`);
      if (channel === 'ao') chunk('aomap_fragment', 'texture2D( aoMap, vAoMapUv ).r', `texture2D( aoMap, vAoMapUv ).${at}`);
    }
  };
}

// The slots of one model, kept while the model is shown.
export class ModelSlots {
  private slots: Map<string, Slot>;
  private generation = 0;

  constructor(model: THREE.Object3D, private textures: SlotTextures) {
    this.slots = collect(model);
  }

  get names(): string[] {
    return [...this.slots.keys()];
  }

  // Puts every slot in the state its plan says; slots without a plan wear
  // their own material. Resolves once the textures are in.
  async apply(plans: Map<string, SlotPlan>): Promise<void> {
    const generation = ++this.generation;
    const built = await Promise.all([...this.slots.values()].map(async (slot) => {
      const plan = plans.get(slot.name);
      return { slot, made: plan ? await build(slot, plan, this.textures) : null };
    }));
    if (generation !== this.generation) {
      for (const { made } of built) if (made) {
        made.material.dispose();
        for (const t of made.owned) t.dispose();
      }
      return;
    }
    for (const { slot, made } of built) {
      if (!made) {
        if (slot.worn !== slot.original) wear(slot, slot.original);
        slot.textures = [];
        continue;
      }
      wear(slot, made.material);
      slot.textures = made.owned;
    }
  }

  dispose(): void {
    this.generation++;
    for (const slot of this.slots.values()) if (slot.worn !== slot.original) wear(slot, slot.original);
  }
}
