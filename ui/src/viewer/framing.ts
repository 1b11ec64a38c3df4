// Where the camera stands for a model of a given bounding-sphere radius.
export interface Framing {
  distance: number;
  position: [number, number, number];
  near: number;
  far: number;
}

export function frameModel(radius: number, bare = false): Framing {
  const r = Math.max(0.0001, radius);
  const d = (r * 1.6 * (bare ? 0.62 : 1)) / Math.sin((17.5 * Math.PI) / 180);
  return { distance: d, position: [0.6 * d, 0.5 * d, 0.9 * d], near: Math.max(0.02 * d, 0.01 * r), far: 6 * d + 4 * r };
}
