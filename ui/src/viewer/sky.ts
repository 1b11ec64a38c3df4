// The generated skies: a 512 × 256 equirectangular image of a sky gradient,
// the ground below the horizon, a sun disc and its glow.
type Rgb = [number, number, number];

export interface Sky {
  horizon: Rgb;
  zenith: Rgb;
  ground: Rgb;
  sun: Rgb;
  intensity: number;
  elevation: number;
  azimuth: number;
  size: number;
  glow: number;
  power: number;
}

export const SKIES: Record<string, Sky> = {
  softbox: { horizon: [0.62, 0.64, 0.68], zenith: [0.82, 0.84, 0.88], ground: [0.28, 0.28, 0.3], sun: [1, 1, 1], intensity: 6, elevation: 55, azimuth: 35, size: 22, glow: 0.5, power: 1 },
  noon: { horizon: [0.75, 0.82, 0.95], zenith: [0.28, 0.45, 0.85], ground: [0.24, 0.23, 0.21], sun: [1, 0.98, 0.92], intensity: 40, elevation: 62, azimuth: 40, size: 3.5, glow: 0.22, power: 1.3 },
  sunset: { horizon: [1, 0.55, 0.28], zenith: [0.16, 0.2, 0.42], ground: [0.16, 0.12, 0.1], sun: [1, 0.7, 0.42], intensity: 28, elevation: 10, azimuth: 20, size: 5, glow: 0.35, power: 1.6 },
  overcast: { horizon: [0.66, 0.68, 0.72], zenith: [0.8, 0.82, 0.86], ground: [0.3, 0.3, 0.32], sun: [1, 1, 1], intensity: 3, elevation: 70, azimuth: 0, size: 45, glow: 0.8, power: 0.8 },
  dramatic: { horizon: [0.05, 0.06, 0.08], zenith: [0.02, 0.02, 0.03], ground: [0.02, 0.02, 0.02], sun: [1, 0.96, 0.9], intensity: 60, elevation: 28, azimuth: 55, size: 4, glow: 0.15, power: 2 },
};

const rad = (deg: number) => (deg * Math.PI) / 180;
const dir = (elevation: number, azimuth: number): Rgb =>
  [Math.cos(elevation) * Math.sin(azimuth), Math.sin(elevation), Math.cos(elevation) * Math.cos(azimuth)];

// The colour of the sky in a direction (degrees).
export function skyColour(s: Sky, elevationDeg: number, azimuthDeg: number): Rgb {
  const e = rad(elevationDeg);
  let c: Rgb;
  if (e >= 0) {
    const t = Math.sin(e) ** s.power;
    c = [0, 1, 2].map((i) => s.horizon[i]! + (s.zenith[i]! - s.horizon[i]!) * t) as Rgb;
  } else {
    c = [...s.ground];
  }
  const [x, y] = [dir(e, rad(azimuthDeg)), dir(rad(s.elevation), rad(s.azimuth))];
  const cos = Math.min(1, Math.max(-1, x[0] * y[0] + x[1] * y[1] + x[2] * y[2]));
  const angle = (Math.acos(cos) * 180) / Math.PI;
  const add = angle <= s.size ? s.intensity : Math.exp(-(angle - s.size) / Math.max(0.001, s.glow)) * s.intensity * 0.15;
  return [c[0] + s.sun[0] * add, c[1] + s.sun[1] * add, c[2] + s.sun[2] * add];
}

export const SKY_WIDTH = 512;
export const SKY_HEIGHT = 256;

export function skyImage(s: Sky): Float32Array {
  const out = new Float32Array(SKY_WIDTH * SKY_HEIGHT * 4);
  for (let row = 0; row < SKY_HEIGHT; row++) {
    const e = 90 - ((row + 0.5) / SKY_HEIGHT) * 180;
    for (let col = 0; col < SKY_WIDTH; col++) {
      const a = -180 + ((col + 0.5) / SKY_WIDTH) * 360;
      const [r, g, b] = skyColour(s, e, a);
      const o = (row * SKY_WIDTH + col) * 4;
      out[o] = r;
      out[o + 1] = g;
      out[o + 2] = b;
      out[o + 3] = 1;
    }
  }
  return out;
}
