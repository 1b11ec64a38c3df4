// The geometry and timing of the overlay's window animation, kept free of the
// DOM so that it runs under node as well as in the overlay page.

import { motionValues as motionTable, type MotionValues, type SpringValues } from './motion';

// The stage's defaults are the motion table's own genie entry, so a value the
// main page leaves out falls back to what it would have sent.
const GENIE = motionTable('genie')!;
export const DEFAULT_VALUES: Readonly<MotionValues> = Object.freeze({ ...GENIE, spring: Object.freeze({ ...GENIE.spring }) });

// Closing fades out only over this last stretch of progress.
export const CLOSE_FADE_FROM = 0.15;

// The spring counts as settled once it is this close to 1 and this slow
// (progress units, and progress units per second).
export const SPRING_REST_DELTA = 0.001;
export const SPRING_REST_SPEED = 0.01;

// An opening never runs longer than this, however the spring is tuned.
export const SPRING_MAX_MS = 4000;

export type { MotionValues, SpringValues };

// The frame the strips are computed in (see stageFrame).
export interface StageFrame {
  mirrored: boolean;
  sx: number;
  sy: number;
  tx: number;
  ty: number;
  tw: number;
  th: number;
}

// A CSS matrix(a, b, c, d, e, f).
export type Matrix = [number, number, number, number, number, number];

export interface SpringState {
  p: number;
  v: number;
}

function isNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

function pick(given: unknown, fallback: number): number {
  return isNumber(given) ? given : fallback;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// The main page passes its motion values through the program untouched, so
// every member is read on its own and falls back to its default.
export function motionValues(values: unknown): MotionValues {
  const given: Record<string, unknown> = isObject(values) ? values : {};
  const spring: Record<string, unknown> = isObject(given.spring) ? given.spring : {};
  const d = DEFAULT_VALUES;
  return {
    delayMs: pick(given.delayMs, d.delayMs),
    fadeInMs: pick(given.fadeInMs, d.fadeInMs),
    spring: {
      stiffness: pick(spring.stiffness, d.spring.stiffness),
      damping: pick(spring.damping, d.spring.damping),
      mass: pick(spring.mass, d.spring.mass),
    },
    neckPx: pick(given.neckPx, d.neckPx),
    reach: pick(given.reach, d.reach),
    curve: pick(given.curve, d.curve),
    lead: pick(given.lead, d.lead),
    slices: pick(given.slices, d.slices),
    closeMs: pick(given.closeMs, d.closeMs),
  };
}

export function stripCount(slices: number): number {
  return Math.max(1, Math.round(slices));
}

function num(v: unknown): number {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// The frame the strips are computed in. A source right of the target's
// centre line is handled as its mirror image, so that the stream always
// leaves the window's left edge last; the page flips the stage back.
export function stageFrame(source: unknown, target: unknown, innerWidth: number): StageFrame {
  const s: Record<string, unknown> = isObject(source) ? source : {};
  const t: Record<string, unknown> = isObject(target) ? target : {};
  const sx = num(s.x);
  const tx = num(t.x);
  const tw = num(t.width);
  const mirrored = sx > tx + tw / 2;
  return {
    mirrored,
    sx: mirrored ? innerWidth - sx : sx,
    sy: num(s.y),
    tx: mirrored ? innerWidth - tx - tw : tx,
    ty: num(t.y),
    tw,
    th: num(t.height),
  };
}

export function smoothstep(u: number): number {
  return u * u * (3 - 2 * u);
}

export function clamp(u: number): number {
  return Math.min(1, Math.max(0, u));
}

// The CSS matrix(a, b, c, d, e, f) of every strip at progress p (0 at the
// source, 1 in place), for strips w + 1 px wide and th high whose transform
// origin is their top-left corner.
export function stripMatrices(frame: StageFrame, values: MotionValues, p: number): Matrix[] {
  const { sx, sy, tx, ty, tw, th } = frame;
  const { neckPx, reach, curve, lead } = values;
  const n = stripCount(values.slices);
  const w = tw / n;

  const open = smoothstep(clamp((p - 0.6) / 0.4));
  const reachX = tx + reach * tw;
  const X = (d: number) => {
    const f = ((1 - d) * lead) / (1 + lead);
    const v = p >= 1 ? p : clamp((p - f) / (1 - f));
    return sx + (tx + d * tw - sx) * v;
  };
  const H = (x: number) => {
    const a = reachX > sx ? clamp((x - sx) / (reachX - sx)) : 1;
    const b = a + (1 - a) * open;
    return Math.pow(smoothstep(b), curve);
  };
  const C = (h: number) => sy + (ty + th / 2 - sy) * h;

  const matrices: Matrix[] = [];
  for (let i = 0; i < n; i++) {
    const xl = X(i / n);
    const xr = X((i + 1) / n);
    const hl = H(xl);
    const hr = H(xr);
    const E = neckPx + ((th - neckPx) * (hl + hr)) / 2;
    matrices.push([(xr - xl) / w, (C(hr) - C(hl)) / w, 0, E / th, xl, C(hl) - E / 2]);
  }
  return matrices;
}

// Cubic ease-in: the window leaves its place slowly and speeds up into the
// source.
export function easeIn(t: number): number {
  const u = clamp(t);
  return u * u * u;
}

// Progress of a closing animation elapsedMs after its start.
export function closingProgress(elapsedMs: number, closeMs: number): number {
  if (!(closeMs > 0)) return 0;
  return 1 - easeIn(elapsedMs / closeMs);
}

export function closingOpacity(p: number): number {
  return Math.min(1, p / CLOSE_FADE_FROM);
}

export function openingOpacity(elapsedMs: number, delayMs: number, fadeInMs: number): number {
  if (elapsedMs < delayMs) return 0;
  if (!(fadeInMs > 0)) return 1;
  return Math.min(1, (elapsedMs - delayMs) / fadeInMs);
}

export const SPRING_REST: Readonly<SpringState> = Object.freeze({ p: 0, v: 0 });

// Advances a damped spring pulling progress p towards 1 by dtSec seconds.
// The motion is solved in closed form, so the result does not depend on how
// the time is cut into frames.
export function springStep(state: SpringState, spring: SpringValues, dtSec: number): SpringState {
  if (!(dtSec > 0)) return { p: state.p, v: state.v };
  const { stiffness: k, damping: c, mass: m } = spring;
  const y0 = state.p - 1;
  const v0 = state.v;
  const t = dtSec;
  const omega = Math.sqrt(k / m);
  const zeta = c / (2 * Math.sqrt(k * m));

  if (Math.abs(zeta - 1) < 1e-6) {
    const e = Math.exp(-omega * t);
    const b = v0 + omega * y0;
    return { p: 1 + e * (y0 + b * t), v: e * (v0 - omega * b * t) };
  }
  if (zeta < 1) {
    const alpha = zeta * omega;
    const wd = omega * Math.sqrt(1 - zeta * zeta);
    const e = Math.exp(-alpha * t);
    const cos = Math.cos(wd * t);
    const sin = Math.sin(wd * t);
    return {
      p: 1 + e * (y0 * cos + ((v0 + alpha * y0) / wd) * sin),
      v: e * (v0 * cos - ((alpha * v0 + omega * omega * y0) / wd) * sin),
    };
  }
  const root = omega * Math.sqrt(zeta * zeta - 1);
  const r1 = -zeta * omega + root;
  const r2 = -zeta * omega - root;
  const c1 = (v0 - r2 * y0) / (r1 - r2);
  const c2 = y0 - c1;
  const e1 = Math.exp(r1 * t);
  const e2 = Math.exp(r2 * t);
  return { p: 1 + c1 * e1 + c2 * e2, v: r1 * c1 * e1 + r2 * c2 * e2 };
}

export function springSettled(state: SpringState): boolean {
  return Math.abs(1 - state.p) < SPRING_REST_DELTA && Math.abs(state.v) < SPRING_REST_SPEED;
}

// Where an opening stands elapsedMs after it was started: the spring is
// released from rest once the delay has passed and is done when it settles
// or runs out of time; a finished opening rests exactly in place.
export function openingState(elapsedMs: number, values: MotionValues): SpringState & { done: boolean } {
  const springMs = Math.max(0, elapsedMs - values.delayMs);
  const state = springStep(SPRING_REST, values.spring, springMs / 1000);
  if (springMs > 0 && (springSettled(state) || springMs >= SPRING_MAX_MS)) return { p: 1, v: 0, done: true };
  return { p: state.p, v: state.v, done: false };
}
