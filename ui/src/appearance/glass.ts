// "Liquid Glass": see-through panels, tuned by one record of parameters.
export const GLASS_DEFAULTS = {
  map: 'both', scale: 19, rimStart: 0.21, rimPower: 3.25, rimDirection: 1,
  noiseFreqX: 0.0265, noiseFreqY: 0.054, noiseOctaves: 4, noiseSeed: 73, noiseType: 'fractalNoise', noiseMix: 0.33,
  mapSoften: 3, blur: 4.5, panelBlur: 6.5, saturate: 2.25, brightness: 0.9,
  tintDark: 44, tintLight: 44, tintPanel: 29, rim: 29, shineDark: 29, shineLight: 65, innerRim: 4,
  photoDimDark: 45, photoDimLight: 63, photoBlur: 0,
};
export type GlassTuning = typeof GLASS_DEFAULTS;

// A stored tuning keeps, field by field, only values of the default's type.
export function readTuning(text: string | null): GlassTuning {
  const out: GlassTuning = { ...GLASS_DEFAULTS };
  if (text === null) return out;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return out;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return out;
  const record = out as Record<string, unknown>;
  for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!Object.hasOwn(GLASS_DEFAULTS, key)) continue;
    const want = typeof record[key];
    if (typeof value !== want) continue;
    if (want === 'number' && !Number.isFinite(value)) continue;
    record[key] = value;
  }
  return out;
}

// The custom properties the style sheet's glass rules read.
export function glassProperties(t: GlassTuning): Record<string, string> {
  const pct = (v: number) => `${v}%`;
  return {
    '--glass-blur': `${t.blur}px`, '--glass-panel-blur': `${t.panelBlur}px`,
    '--glass-saturate': String(t.saturate), '--glass-brightness': String(t.brightness),
    '--glass-tint-dark': pct(t.tintDark), '--glass-tint-light': pct(t.tintLight), '--glass-tint-panel': pct(t.tintPanel),
    '--glass-rim-pct': pct(t.rim), '--glass-shine-dark': pct(t.shineDark), '--glass-shine-light': pct(t.shineLight),
    '--glass-inner-rim': pct(t.innerRim), '--glass-photo-dim-dark': pct(t.photoDimDark),
    '--glass-photo-dim-light': pct(t.photoDimLight), '--glass-photo-blur': `${t.photoBlur}px`,
  };
}

export const GLASS_PROPERTIES = Object.keys(glassProperties(GLASS_DEFAULTS));

// The rim profile of the lens: 0 inside the flat middle, rising to ±1 at the
// edges with the given power.
export function rimProfile(u: number, rimStart: number, rimPower: number): number {
  const s = Math.min(0.95, Math.max(0, rimStart));
  const r = Math.max(0, (Math.abs(u) - s) / (1 - s)) ** Math.max(0.1, rimPower);
  return Math.sign(u) * r;
}

export const LENS_SIZE = 128;

// The lens's displacement map as RGBA bytes: red moves horizontally, green
// vertically, 128 is no displacement.
export function lensMap(t: Pick<GlassTuning, 'rimStart' | 'rimPower' | 'rimDirection'>): Uint8ClampedArray {
  const n = LENS_SIZE;
  const out = new Uint8ClampedArray(n * n * 4);
  const at = (i: number) => (2 * i) / (n - 1) - 1;
  for (let y = 0; y < n; y++) {
    const gy = 128 - rimProfile(at(y), t.rimStart, t.rimPower) * 127 * t.rimDirection;
    for (let x = 0; x < n; x++) {
      const o = (y * n + x) * 4;
      out[o] = 128 - rimProfile(at(x), t.rimStart, t.rimPower) * 127 * t.rimDirection;
      out[o + 1] = gy;
      out[o + 2] = 128;
      out[o + 3] = 255;
    }
  }
  return out;
}
