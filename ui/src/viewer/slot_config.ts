// A model's material slots and what the user binds to each: a texture set,
// single maps over it, and the slot's render settings. The bindings are one
// map of slot name to SlotConfig, in the form the vault stores them; the
// viewer hands the whole map back after every change, and a slot that is
// reset leaves the map.
import { CHANNELS, colourSpaceOf, resolveFile, type Channel, type MapSource, type TextureSet } from './texture_sets';
import type { FileGroup } from './file_group';

export type MaskSource = 'baseColorAlpha' | 'texture' | 'none';

export interface SlotConfig {
  set: string;
  transparent: boolean;
  emissive: boolean;
  emissiveStrength?: number;
  roughness?: number;
  normalScale?: number;
  opacity?: number;
  flipNormalY?: boolean;
  maps?: Record<string, string>;
  maskSource?: string;
  alphaClip?: boolean;
  alphaCutoff?: number;
  metalness?: number;
  aoIntensity?: number;
  uvTiling?: number;
  tint?: string;
}

export type SlotBindings = Record<string, SlotConfig>;

const NUMBERS = ['emissiveStrength', 'roughness', 'normalScale', 'opacity', 'alphaCutoff', 'metalness', 'aoIntensity', 'uvTiling'] as const;
const FLAGS = ['flipNormalY', 'alphaClip'] as const;
const TEXTS = ['maskSource', 'tint'] as const;

// Reads a slot's settings as the vault reads them: `set` is needed, unknown
// keys and values of the wrong type are dropped, null means left out.
export function readSlotConfig(value: unknown): SlotConfig | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.set !== 'string') return null;
  const out: SlotConfig = { set: v.set, transparent: v.transparent === true, emissive: v.emissive === true };
  for (const k of NUMBERS) if (typeof v[k] === 'number' && Number.isFinite(v[k])) out[k] = v[k];
  for (const k of FLAGS) if (typeof v[k] === 'boolean') out[k] = v[k];
  for (const k of TEXTS) if (typeof v[k] === 'string') out[k] = v[k];
  if (v.maps && typeof v.maps === 'object' && !Array.isArray(v.maps)) {
    const maps = Object.entries(v.maps as Record<string, unknown>).filter((e): e is [string, string] => typeof e[1] === 'string');
    out.maps = Object.fromEntries(maps);
  }
  return out;
}

export function readSlotBindings(value: unknown): SlotBindings {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: SlotBindings = {};
  for (const [name, config] of Object.entries(value as Record<string, unknown>)) {
    const read = readSlotConfig(config);
    if (read) out[name] = read;
  }
  return out;
}

// A change to one slot: keys given as undefined leave the slot's settings.
export function changeSlot(bindings: SlotBindings, slot: string, change: Partial<SlotConfig>): SlotBindings {
  const next: SlotConfig = { ...(bindings[slot] ?? { set: '', transparent: false, emissive: false }) };
  for (const [k, v] of Object.entries(change) as [keyof SlotConfig, unknown][]) {
    if (v === undefined) delete next[k];
    else (next as unknown as Record<string, unknown>)[k] = v;
  }
  if (next.maps && Object.keys(next.maps).length === 0) delete next.maps;
  return { ...bindings, [slot]: next };
}

// One single map over the set: an empty name takes the set's map again.
export function assignMap(bindings: SlotBindings, slot: string, channel: Channel, file: string): SlotBindings {
  const maps = { ...(bindings[slot]?.maps ?? {}) };
  if (file) maps[channel] = file;
  else delete maps[channel];
  return changeSlot(bindings, slot, { maps });
}

export function resetSlot(bindings: SlotBindings, slot: string): SlotBindings {
  const rest = { ...bindings };
  delete rest[slot];
  return rest;
}

const TINT = /^#[0-9a-fA-F]{6}$/;
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

// What a slot's material becomes: its maps by channel and the values set
// on it. `null` for a map means the model's own map is taken away.
export interface SlotPlan {
  maps: Partial<Record<Channel, MapSource | null>>;
  transparent: boolean;
  alphaTest: number;
  alphaFrom: 'none' | 'baseColorAlpha' | 'texture';
  opacity: number;
  emissive: boolean;
  emissiveIntensity: number;
  roughness?: number;
  metalness?: number;
  normalScale: [number, number];
  aoIntensity: number;
  tiling: number;
  tint?: string;
}

export function slotPlan(config: SlotConfig, sets: readonly TextureSet[], group: FileGroup): SlotPlan {
  const set = config.set ? sets.find((s) => s.id === config.set) : undefined;
  const maps: Partial<Record<Channel, MapSource | null>> = { ...(set?.maps ?? {}) };
  for (const [channel, value] of Object.entries(config.maps ?? {})) {
    if (!CHANNELS.some((c) => c.channel === channel)) continue;
    const role = channel as Channel;
    maps[role] = value ? { ...resolveFile(value, group), component: 'rgb', colourSpace: colourSpaceOf(role) } : null;
  }
  // An override of a scalar replaces its map: the slider's value is what shows.
  if (config.roughness !== undefined) maps.roughness = null;
  if (config.metalness !== undefined) maps.metallic = null;
  if (!config.emissive) delete maps.emissive;
  const mask = config.maskSource as MaskSource | undefined;
  const alphaFrom = mask === 'none' ? 'none'
    : mask === 'texture' ? (maps.opacity ? 'texture' : 'none')
      : mask === 'baseColorAlpha' ? 'baseColorAlpha'
        : maps.opacity ? 'texture' : config.transparent || config.alphaClip ? 'baseColorAlpha' : 'none';
  if (alphaFrom !== 'texture') delete maps.opacity;
  const clip = config.alphaClip === true;
  const scale = config.normalScale ?? 1;
  return {
    maps,
    transparent: (config.transparent || (config.opacity ?? 1) < 1) && !clip,
    alphaTest: clip ? clamp01(config.alphaCutoff ?? 0.5) : 0,
    alphaFrom,
    opacity: clamp01(config.opacity ?? 1),
    emissive: config.emissive,
    emissiveIntensity: config.emissiveStrength ?? 1,
    ...(config.roughness !== undefined ? { roughness: clamp01(config.roughness) } : {}),
    ...(config.metalness !== undefined ? { metalness: clamp01(config.metalness) } : {}),
    // A DirectX-style map's green channel points down.
    normalScale: [scale, config.flipNormalY ? -scale : scale],
    aoIntensity: config.aoIntensity ?? 1,
    tiling: config.uvTiling !== undefined && config.uvTiling > 0 ? config.uvTiling : 1,
    ...(config.tint && TINT.test(config.tint) ? { tint: config.tint } : {}),
  };
}
