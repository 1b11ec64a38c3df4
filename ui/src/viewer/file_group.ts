// The files that make up one model, and how the addresses a model refers to
// are found among them by file name.
export const TEXTURE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'tga', 'exr', 'hdr', 'webp', 'bmp', 'gif', 'tif', 'tiff', 'psd', 'ktx', 'ktx2', 'basis']);
export const MODEL_EXTENSIONS = new Set(['glb', 'gltf', 'obj', 'stl', 'fbx']);

// A 1 × 1 transparent PNG, standing in for a texture the group lacks.
export const PLACEHOLDER_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

export interface FileGroup {
  files: readonly { name: string; url: string }[];
}

export const isModelExt = (ext: string) => MODEL_EXTENSIONS.has(ext.toLowerCase());

const extOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};
export const baseName = (address: string) => {
  const clean = address.split(/[?#]/)[0]!;
  return decodeURIComponent(clean.slice(Math.max(clean.lastIndexOf('/'), clean.lastIndexOf('\\')) + 1));
};

// Resolves one address; textures that the group lacks are noted in `missing`.
export function resolveInGroup(address: string, group: FileGroup, missing: Set<string>): string {
  if (address.startsWith('blob:') || address.startsWith('data:')) return address;
  const name = baseName(address);
  const found = group.files.find((f) => f.name.toLowerCase() === name.toLowerCase());
  if (found) return found.url;
  if (TEXTURE_EXTENSIONS.has(extOf(name))) {
    missing.add(name);
    return PLACEHOLDER_PNG;
  }
  return address;
}

export function unresolvedText(names: readonly string[]): string {
  return `${names.length} texture${names.length === 1 ? '' : 's'} unresolved`;
}
