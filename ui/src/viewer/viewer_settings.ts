// The model viewer's settings, kept in local storage: booleans as "1"/"0"
// (a true default reads true for anything but "0", a false default only for
// "1"), numbers that fail their check read as the default.
import { readKey, writeKey } from '../storage/local_store';

type NumberSetting = { kind: 'number'; key: string; def: number; ok: (v: number) => boolean };
type BoolSetting = { kind: 'bool'; key: string; def: boolean };
type TextSetting = { kind: 'text'; key: string; def: string };

const num = (key: string, def: number, ok: (v: number) => boolean): NumberSetting => ({ kind: 'number', key, def, ok });
const bool = (key: string, def: boolean): BoolSetting => ({ kind: 'bool', key, def });
const text = (key: string, def: string): TextSetting => ({ kind: 'text', key, def });

export const VIEWER_SETTINGS = {
  exposure: num('vault.viewer.exposure', 1, (v) => v >= 0),
  tonemap: text('vault.viewer.tonemap', 'filmic'),
  env: text('vault.viewer.env', 'noon'),
  envIntensity: num('vault.viewer.envint', 1, (v) => v > 0),
  envRotation: num('vault.viewer.envrot', 0, (v) => v >= 0 && v <= 360),
  envBackdrop: bool('vault.viewer.envbg', false),
  backdrop: text('vault.viewer.bg', '#0d0f14'),
  backdropMetro: text('vault.viewer.bg.metro', 'radial'),
  softbox: bool('vault.viewer.softbox', false),
  eyeHeight: num('vault.viewer.eyeheight', 0, (v) => v >= -0.35 && v <= 0.35),
  floor: bool('vault.viewer.floor', true),
  floorReflect: bool('vault.viewer.floorreflect', false),
  floorProp: text('vault.viewer.floorprop', 'Floor_Basic.fbx'),
  floorHeight: num('vault.viewer.floorheight', 0, (v) => v >= -1 && v <= 1),
  grid: bool('vault.viewer.grid', true),
  fx: bool('vault.viewer.fx', true),
  aoOn: bool('vault.viewer.aoon', true),
  ao: num('vault.viewer.ao', 1, (v) => v >= 0),
  bloomOn: bool('vault.viewer.bloomon', true),
  bloom: num('vault.viewer.bloomamt', 0.18, (v) => v > 0),
  dofOn: bool('vault.viewer.dof', true),
  dof: num('vault.viewer.dofstr', 0.35, (v) => v > 0),
  aa: bool('vault.viewer.aa', true),
  crisp: bool('vault.viewer.crisp', true),
  quadMerge: num('vault.viewer.quadmerge', 40, (v) => v >= 1 && v <= 90),
  beautyMin: num('vault.viewer.beautymin', 5, (v) => v >= 1),
  beautyMax: num('vault.viewer.beautymax', 200, (v) => v >= 16),
  beautyBounces: num('vault.viewer.beautybounces', 5, (v) => v >= 1),
  beautyDenoise: bool('vault.viewer.beautydenoise', false),
  beautyDenoiseAmount: num('vault.viewer.beautydamt', 1.5, (v) => v > 0),
} as const;

type Settings = typeof VIEWER_SETTINGS;
export type ViewerSettings = {
  [K in keyof Settings]: Settings[K] extends NumberSetting ? number : Settings[K] extends BoolSetting ? boolean : string;
};

function readOne(s: NumberSetting | BoolSetting | TextSetting, stored: string | null): number | boolean | string {
  if (s.kind === 'bool') return s.def ? stored !== '0' : stored === '1';
  if (s.kind === 'text') return stored ?? s.def;
  if (stored === null || stored.trim() === '') return s.def;
  const v = Number(stored);
  return Number.isFinite(v) && s.ok(v) ? v : s.def;
}

export function readViewerSettings(read: (key: string) => string | null = readKey): ViewerSettings {
  const out: Record<string, unknown> = {};
  for (const [name, s] of Object.entries(VIEWER_SETTINGS)) out[name] = readOne(s, read(s.key));
  return out as ViewerSettings;
}

export function storeViewerSetting<K extends keyof ViewerSettings>(name: K, value: ViewerSettings[K]): void {
  const s = VIEWER_SETTINGS[name];
  writeKey(s.key, typeof value === 'boolean' ? (value ? '1' : '0') : String(value));
}
