// The viewer's small rules, kept apart from the drawing so they read (and
// are checked) on their own.
import type { ModelStats } from './loaders';

export type Chrome = 'dock' | 'metro' | 'bare';
export type DisplayMode = 'shaded' | 'wireframe' | 'edges';
export type ViewChannel = 'none' | 'lit' | 'baseColor' | 'normal' | 'emissive' | 'ao' | 'height' | 'roughness' | 'metalness';

export const DISPLAY_MODES: { mode: DisplayMode; label: string }[] = [
  { mode: 'shaded', label: 'Shaded' }, { mode: 'wireframe', label: 'Wireframe' }, { mode: 'edges', label: 'Wire+Shaded' },
];

export const VIEW_CHANNELS: { channel: ViewChannel; label: string }[] = [
  { channel: 'none', label: 'Full shading' }, { channel: 'baseColor', label: 'Base colour' }, { channel: 'normal', label: 'Normal' },
  { channel: 'roughness', label: 'Roughness' }, { channel: 'metalness', label: 'Metalness' }, { channel: 'ao', label: 'Ambient occlusion' },
  { channel: 'emissive', label: 'Emissive' }, { channel: 'height', label: 'Height' },
];

export const RENDER_SIZES = [
  { label: '1K', px: 1024 }, { label: '2K', px: 2048 }, { label: '4K', px: 4096 },
] as const;

export const renderSizeHint = (label: string, px: number) => `Capture a ${label} render (${px}px long edge) into Renders`;
export const REBAKE_LOCAL_ONLY = 'Re-bake thumbnail — available for assets on this machine';
export const BEAUTY_PAUSES_PLAYBACK = 'Playback is paused while Beauty is on';

// A capture keeps the view's shape with `long` pixels on its long edge.
export function captureSize(width: number, height: number, long: number): { width: number; height: number } {
  const w = Math.max(1, width);
  const h = Math.max(1, height);
  if (w >= h) return { width: long, height: Math.max(1, Math.round((long * h) / w)) };
  return { width: Math.max(1, Math.round((long * w) / h)), height: long };
}

// The device's pixel ratio, clamped to 1.5 to 2.
export const stagePixelRatio = (device: number) => Math.min(2, Math.max(1.5, device || 1));

export type ToneCurve = 'agx' | 'aces' | 'neutral';
export const toneCurve = (tone: string): ToneCurve => (tone === 'punchy' ? 'aces' : tone === 'neutral' ? 'neutral' : 'agx');

// Lines: the accent over surfaces; in wireframe a light grey in metro
// chrome, a blue otherwise.
export function lineLook(mode: DisplayMode, chrome: Chrome, accent: string): { colour: string; opacity: number } {
  if (mode === 'edges') return { colour: accent, opacity: 0.85 };
  return { colour: chrome === 'metro' ? '#c9ced3' : '#3b82f6', opacity: 0.95 };
}

export const RADIAL_BACKDROP = { centreX: 0.5, centreY: 0.38, stops: [[0, '#4a5057'], [0.45, '#2d3237'], [1, '#1a1d20']] as [number, string][] };

const count = (n: number) => n.toLocaleString('en-US');
const plural = (n: number, one: string, many: string) => `${count(n)} ${n === 1 ? one : many}`;

// The statistics line under the model, and the object handed to `onModelInfo`.
export function statsLines(s: ModelStats): string[] {
  return [
    plural(s.meshes, 'mesh', 'meshes'), plural(s.vertices, 'vertex', 'vertices'), plural(s.triangles, 'triangle', 'triangles'),
    plural(s.materials, 'material', 'materials'), plural(s.textures, 'texture', 'textures'),
  ];
}

export function unresolvedLines(names: readonly string[]): string[] {
  if (names.length === 0) return [];
  return [`${names.length} texture${names.length === 1 ? '' : 's'} unresolved`, `Missing: ${names.join(', ')}`];
}

export const frameLabel = (frame: number, total: number) => `${frame} / ${total}`;
// Frames count at the clip's rate, or 30 per second.
export const clipFrames = (duration: number, fps?: number) => Math.max(1, Math.round(duration * (fps && fps > 0 ? fps : 30)));
