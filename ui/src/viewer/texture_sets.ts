// Texture sets: the textures found beside a model, grouped by the material
// they belong to and the channel each carries, read from their file names
// with the same tokens the vault's scan uses ("Rock_BaseColor_4K.png" is the
// base colour of the set "rock_4k"); and the vault's own materials, which a
// caller may hand the viewer as further sets.
import { baseName, TEXTURE_EXTENSIONS, type FileGroup } from './file_group';

export type Channel = 'baseColor' | 'normal' | 'roughness' | 'metallic' | 'ao' | 'height' | 'emissive' | 'specular' | 'opacity';
export type Packed = 'orm' | 'rma' | 'mra';
export type Role = Channel | Packed;

export const CHANNELS: readonly { channel: Channel; label: string }[] = [
  { channel: 'baseColor', label: 'Base colour' }, { channel: 'normal', label: 'Normal' }, { channel: 'roughness', label: 'Roughness' },
  { channel: 'metallic', label: 'Metalness' }, { channel: 'ao', label: 'Ambient occlusion' }, { channel: 'height', label: 'Height' },
  { channel: 'emissive', label: 'Emissive' }, { channel: 'specular', label: 'Specular' }, { channel: 'opacity', label: 'Opacity' },
];

const TOKENS: Record<string, Role> = {};
for (const [role, words] of [
  ['baseColor', ['d', 'bc', 'col', 'color', 'albedo', 'diffuse', 'basecolor']],
  ['normal', ['n', 'nrm', 'nor', 'nml', 'normal']],
  ['roughness', ['r', 'rough', 'roughness']],
  ['metallic', ['m', 'metal', 'metallic', 'metalness']],
  ['ao', ['ao', 'occlusion', 'ambientocclusion']],
  ['height', ['h', 'disp', 'height', 'displacement']],
  ['emissive', ['e', 'emit', 'emissive', 'emission']],
  ['specular', ['s', 'spec', 'specular']],
  ['opacity', ['alpha', 'opacity']],
  ['orm', ['orm', 'arm']],
  ['rma', ['rma']],
  ['mra', ['mra']],
] as const) for (const w of words) TOKENS[w] = role;

// What the red, green and blue channels of a packed map carry.
export const PACKING: Record<Packed, { r: Channel; g: Channel; b: Channel }> = {
  orm: { r: 'ao', g: 'roughness', b: 'metallic' },
  rma: { r: 'roughness', g: 'metallic', b: 'ao' },
  mra: { r: 'metallic', g: 'roughness', b: 'ao' },
};
export const isPacked = (role: string): role is Packed => Object.hasOwn(PACKING, role);

// Colour pictures are stored in sRGB; data (normals, roughness, masks,
// packed maps) is linear.
export type ColourSpace = 'srgb' | 'linear';
export const colourSpaceOf = (role: Role): ColourSpace => (role === 'baseColor' || role === 'emissive' || role === 'specular' ? 'srgb' : 'linear');

// A file name's role and material key: the last token that names a role
// wins; the key is the other tokens joined with "_", under the lower-cased
// folder when the name has one.
export function textureRole(path: string): { role: Role; key: string } | null {
  const slash = path.lastIndexOf('/');
  const folder = slash < 0 ? '' : path.slice(0, slash);
  const file = path.slice(slash + 1);
  const dot = file.lastIndexOf('.');
  const stem = (dot < 0 ? file : file.slice(0, dot)).toLowerCase();
  const tokens = stem.split(/[_\-. ]/).filter((t) => t !== '');
  for (let i = tokens.length - 1; i >= 0; i--) {
    const role = TOKENS[tokens[i]!];
    if (!role) continue;
    const key = tokens.filter((_, j) => j !== i).join('_');
    return { role, key: folder ? `${folder.toLowerCase()}/${key}` : key };
  }
  return null;
}

// Where one channel of a set comes from: a file, and for a packed map the
// colour component that carries the channel.
export interface MapSource {
  url: string;
  name: string;
  component: 'r' | 'g' | 'b' | 'rgb';
  colourSpace: ColourSpace;
}

export interface TextureSet {
  id: string;
  name: string;
  maps: Partial<Record<Channel, MapSource>>;
}

const extOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

// Gives a set's channels from its files: a map of its own wins over the
// same channel of a packed map; of two files for one role, the first.
function fillSet(set: TextureSet, files: readonly { role: Role; name: string; url: string }[]): void {
  for (const f of files) {
    if (isPacked(f.role) || set.maps[f.role]) continue;
    set.maps[f.role] = { url: f.url, name: f.name, component: 'rgb', colourSpace: colourSpaceOf(f.role) };
  }
  for (const f of files) {
    if (!isPacked(f.role)) continue;
    for (const [component, channel] of Object.entries(PACKING[f.role]) as ['r' | 'g' | 'b', Channel][]) {
      set.maps[channel] ??= { url: f.url, name: f.name, component, colourSpace: 'linear' };
    }
  }
}

// The texture sets among a model's files, ordered by name. Textures whose
// name carries no role form no set; a key left empty ("normal.png") takes
// the name "textures".
export function textureSets(group: FileGroup): TextureSet[] {
  const byKey = new Map<string, { role: Role; name: string; url: string }[]>();
  for (const f of group.files) {
    const name = baseName(f.name);
    if (!TEXTURE_EXTENSIONS.has(extOf(name))) continue;
    const found = textureRole(f.name);
    if (!found) continue;
    const key = found.key || 'textures';
    if (!byKey.has(key)) byKey.set(key, []);
    byKey.get(key)!.push({ role: found.role, name, url: f.url });
  }
  return [...byKey.keys()].sort().map((key) => {
    const set: TextureSet = { id: key, name: key, maps: {} };
    fillSet(set, byKey.get(key)!);
    return set;
  });
}

// A vault material (id, name, maps by role, packing of its packed files)
// as a set; its map values are file names of the group or addresses.
export interface VaultMaterialInput {
  id: string;
  name: string;
  maps: Record<string, string>;
  packing?: Record<string, { r?: string | null; g?: string | null; b?: string | null; a?: string | null }>;
}

export function resolveFile(value: string, group: FileGroup): { name: string; url: string } {
  const name = baseName(value);
  const found = group.files.find((f) => baseName(f.name).toLowerCase() === name.toLowerCase());
  return found ? { name: baseName(found.name), url: found.url } : { name, url: value };
}

export function materialSet(m: VaultMaterialInput, group: FileGroup): TextureSet {
  const set: TextureSet = { id: m.id, name: m.name || m.id, maps: {} };
  const channels = new Set<string>(CHANNELS.map((c) => c.channel));
  const files: { role: Role; name: string; url: string }[] = [];
  for (const [role, value] of Object.entries(m.maps)) {
    if (typeof value !== 'string') continue;
    if (channels.has(role) || isPacked(role)) files.push({ role: role as Role, ...resolveFile(value, group) });
  }
  fillSet(set, files);
  // An explicit packing of one of the files names its channels itself.
  for (const [file, packing] of Object.entries(m.packing ?? {})) {
    const { name, url } = resolveFile(m.maps[file] ?? file, group);
    for (const component of ['r', 'g', 'b'] as const) {
      const channel = packing[component];
      if (channel && channels.has(channel)) set.maps[channel as Channel] = { url, name, component, colourSpace: 'linear' };
    }
  }
  return set;
}

// Every set offered for the slots: the vault's materials first, then the
// ones found beside the model (a found set whose id a material already
// uses is left out).
export function offeredSets(group: FileGroup, materials: readonly VaultMaterialInput[] = []): TextureSet[] {
  const own = materials.filter((m) => m && typeof m.id === 'string' && m.maps && typeof m.maps === 'object').map((m) => materialSet(m, group));
  const ids = new Set(own.map((s) => s.id));
  return [...own, ...textureSets(group).filter((s) => !ids.has(s.id))];
}

// The set that fits a slot best, for the top of its list: the one whose
// name is the slot's name, ignoring case and separators.
export function suggestedSet(slot: string, sets: readonly TextureSet[]): TextureSet | undefined {
  const plain = (s: string) => s.toLowerCase().replace(/[_\-. ]+/g, '');
  const want = plain(slot);
  return sets.find((s) => plain(s.name) === want || plain(s.name.slice(s.name.lastIndexOf('/') + 1)) === want);
}
