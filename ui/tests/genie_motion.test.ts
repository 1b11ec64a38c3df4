// @vitest-environment node
// The overlay's animation maths has no DOM and runs under node.
import assert from 'node:assert/strict';
import { test } from 'vitest';

import {
  DEFAULT_VALUES,
  SPRING_MAX_MS,
  SPRING_REST,
  closingOpacity,
  closingProgress,
  motionValues,
  openingOpacity,
  openingState,
  springSettled,
  springStep,
  stageFrame,
  stripCount,
  stripMatrices,
  type Matrix,
  type SpringState,
  type SpringValues,
} from '../src/genie_motion';

function near(actual: number, expected: number, tolerance: number, label?: string) {
  assert.ok(
    Math.abs(actual - expected) <= tolerance,
    `${label ?? 'value'}: ${actual} is not within ${tolerance} of ${expected}`,
  );
}

// Where the strip's local point (x, y) lands under its CSS matrix.
function apply([a, b, c, d, e, f]: Matrix, x: number, y: number) {
  return { x: a * x + c * y + e, y: b * x + d * y + f };
}

const defaults = () => structuredClone({ ...DEFAULT_VALUES, spring: { ...DEFAULT_VALUES.spring } });

test('motion values fall back to their defaults member by member', () => {
  const cases = [
    { name: 'absent', given: undefined, want: defaults() },
    { name: 'null', given: null, want: defaults() },
    { name: 'an array', given: [1, 2], want: defaults() },
    { name: 'a text', given: 'fast', want: defaults() },
    { name: 'empty object', given: {}, want: defaults() },
    {
      name: 'garbage members',
      given: { slices: '12', neckPx: null, reach: NaN, curve: Infinity, lead: true, spring: 'stiff', closeMs: [] },
      want: defaults(),
    },
    {
      name: 'zero is a value, not a gap',
      given: { delayMs: 0, fadeInMs: 0, neckPx: 0 },
      want: { ...defaults(), delayMs: 0, fadeInMs: 0, neckPx: 0 },
    },
    {
      name: 'partial spring',
      given: { slices: 12, spring: { mass: 2, damping: 'x' } },
      want: { ...defaults(), slices: 12, spring: { stiffness: 170, damping: 22, mass: 2 } },
    },
    {
      name: 'everything given',
      given: {
        delayMs: 1, fadeInMs: 2, spring: { stiffness: 3, damping: 4, mass: 5 },
        neckPx: 6, reach: 0.7, curve: 1.5, lead: 2, slices: 9, closeMs: 100, extra: 'ignored',
      },
      want: {
        delayMs: 1, fadeInMs: 2, spring: { stiffness: 3, damping: 4, mass: 5 },
        neckPx: 6, reach: 0.7, curve: 1.5, lead: 2, slices: 9, closeMs: 100,
      },
    },
  ];
  for (const { name, given, want } of cases) assert.deepEqual(motionValues(given), want, name);
});

test('the window is cut into a rounded, positive number of strips', () => {
  const cases: [number, number][] = [
    [37, 37], [37.4, 37], [37.5, 38], [1, 1], [0.4, 1], [0, 1], [-5, 1],
  ];
  for (const [slices, want] of cases) {
    assert.equal(stripCount(slices), want, `slices ${slices}`);
    const frame = stageFrame({ x: 10, y: 10 }, { x: 100, y: 100, width: 300, height: 200 }, 1000);
    assert.equal(stripMatrices(frame, { ...defaults(), slices }, 0.5).length, want, `matrices for slices ${slices}`);
  }
});

test('a source right of the target centre line is mirrored', () => {
  const W = 1000;
  const target = { x: 300, y: 50, width: 200, height: 120 };
  const cases = [
    { name: 'left of the window', source: { x: 20, y: 700 }, mirrored: false, sx: 20, tx: 300 },
    { name: 'inside, left half', source: { x: 399, y: 700 }, mirrored: false, sx: 399, tx: 300 },
    { name: 'on the centre line', source: { x: 400, y: 700 }, mirrored: false, sx: 400, tx: 300 },
    { name: 'inside, right half', source: { x: 401, y: 700 }, mirrored: true, sx: 599, tx: 500 },
    { name: 'right of the window', source: { x: 900, y: 700 }, mirrored: true, sx: 100, tx: 500 },
  ];
  for (const { name, source, mirrored, sx, tx } of cases) {
    const frame = stageFrame(source, target, W);
    assert.deepEqual(frame, { mirrored, sx, sy: 700, tx, ty: 50, tw: 200, th: 120 }, name);
  }
});

test('a mirrored window lands on its real rectangle once the stage is flipped back', () => {
  const W = 1280;
  const target = { x: 400, y: 60, width: 333, height: 250 };
  const frame = stageFrame({ x: 1100, y: 20 }, target, W);
  assert.equal(frame.mirrored, true);
  const values = { ...defaults(), slices: 7 };
  const w = frame.tw / 7;
  const matrices = stripMatrices(frame, values, 1);
  // The stage flip maps x to W - x: the left edges of the strips in the
  // mirrored frame become the right edges on screen.
  const screenLeft = Math.min(...matrices.map((m) => W - (m[4] + w)));
  const screenRight = Math.max(...matrices.map((m) => W - m[4]));
  near(screenLeft, target.x, 1e-9, 'left edge on screen');
  near(screenRight, target.x + target.width, 1e-9, 'right edge on screen');
});

const geometries = [
  { name: 'source below left', source: { x: 40, y: 900 }, target: { x: 300, y: 100, width: 640, height: 420 } },
  { name: 'source above, wide window', source: { x: 10, y: 5 }, target: { x: 200, y: 300, width: 1000, height: 300 } },
  { name: 'mirrored source', source: { x: 1800, y: 1000 }, target: { x: 500, y: 200, width: 700, height: 500 } },
  { name: 'fractional slices', source: { x: 0, y: 0 }, target: { x: 50.5, y: 60.25, width: 333, height: 211 } },
];

test('at progress 0 every strip sits at the source, neck high', () => {
  for (const { name, source, target } of geometries) {
    for (const slices of [1, 5, 37]) {
      const values = { ...defaults(), slices, neckPx: 9 };
      const frame = stageFrame(source, target, 1920);
      for (const [i, m] of stripMatrices(frame, values, 0).entries()) {
        const label = `${name}, ${slices} strips, strip ${i}`;
        near(m[0], 0, 1e-12, `${label}: width scale`);
        near(m[1], 0, 1e-12, `${label}: shear`);
        assert.equal(m[2], 0, `${label}: horizontal shear`);
        near(m[3] * frame.th, 9, 1e-9, `${label}: drawn height`);
        near(m[4], frame.sx, 1e-9, `${label}: x`);
        near(m[5] + (m[3] * frame.th) / 2, frame.sy, 1e-9, `${label}: centre y`);
      }
    }
  }
});

test('a source past the reach point gives the stream no neck', () => {
  // reachX = 300 + 0.43 * 200 = 386 lies left of the source at 390, which is
  // still left of the centre line, so the frame is not mirrored.
  const frame = stageFrame({ x: 390, y: 600 }, { x: 300, y: 50, width: 200, height: 120 }, 1000);
  assert.equal(frame.mirrored, false);
  for (const p of [0, 0.3]) {
    for (const m of stripMatrices(frame, { ...defaults(), slices: 5 }, p)) {
      near(m[3], 1, 1e-12, `height scale at ${p}`);
      near(m[1], 0, 1e-12, `no shear at ${p}`);
    }
  }
});

test('at progress 1 the strips tile the target rectangle exactly', () => {
  for (const { name, source, target } of geometries) {
    for (const slices of [1, 6, 37.4]) {
      const values = { ...defaults(), slices };
      const frame = stageFrame(source, target, 1920);
      const n = stripCount(slices);
      const w = frame.tw / n;
      const matrices = stripMatrices(frame, values, 1);
      assert.equal(matrices.length, n);
      for (const [i, m] of matrices.entries()) {
        const label = `${name}, ${n} strips, strip ${i}`;
        near(m[0], 1, 1e-9, `${label}: width scale`);
        near(m[1], 0, 1e-9, `${label}: shear`);
        assert.equal(m[2], 0, `${label}: horizontal shear`);
        near(m[3], 1, 1e-9, `${label}: height scale`);
        near(m[4], frame.tx + i * w, 1e-9, `${label}: x`);
        near(m[5], frame.ty, 1e-9, `${label}: top`);
      }
    }
  }
});

test('strips stay joined edge to edge on the way', () => {
  for (const { name, source, target } of geometries) {
    const values = { ...defaults(), slices: 11 };
    const frame = stageFrame(source, target, 1920);
    const w = frame.tw / 11;
    for (const p of [0.05, 0.3, 0.6, 0.75, 0.9, 0.99, 1.02]) {
      const matrices = stripMatrices(frame, values, p);
      for (let i = 0; i + 1 < matrices.length; i++) {
        const right = apply(matrices[i]!, w, 0).x;
        const nextLeft = apply(matrices[i + 1]!, 0, 0).x;
        near(right, nextLeft, 1e-9, `${name} at ${p}: strips ${i} and ${i + 1}`);
      }
    }
  }
});

test('the far edge leaves at once, the near edge only after the lead', () => {
  const frame = stageFrame({ x: 0, y: 500 }, { x: 200, y: 100, width: 400, height: 300 }, 1000);
  const values = { ...defaults(), slices: 4, lead: 3 };
  const w = frame.tw / 4;
  const cases = [
    // lead / (1 + lead) = 0.75: the left edge waits until then.
    { p: 0.1, left: 0, right: 600 * 0.1 },
    { p: 0.5, left: 0, right: 600 * 0.5 },
    { p: 0.75, left: 0, right: 600 * 0.75 },
    { p: 0.875, left: 200 * 0.5, right: 600 * 0.875 },
  ];
  for (const { p, left, right } of cases) {
    const matrices = stripMatrices(frame, values, p);
    near(matrices[0]![4], left, 1e-9, `left edge at ${p}`);
    near(apply(matrices[3]!, w, 0).x, right, 1e-9, `right edge at ${p}`);
  }
});

test('a strip mid-way is drawn with the worked-out matrix', () => {
  // One strip, p = 0.9: open = smoothstep(0.75) = 0.84375; left edge
  // X(0) = 100 * 0.6 = 60, right edge X(1) = 200 * 0.9 = 180;
  // H(60) = smoothstep(0.4 + 0.6 * 0.84375 = 0.90625) ^ 2, H(180) = 1;
  // C(h) = 250 h; E = 10 + 90 * (H(60) + 1) / 2.
  const frame = { mirrored: false, sx: 0, sy: 0, tx: 100, ty: 200, tw: 100, th: 100 };
  const values = { ...defaults(), slices: 1, lead: 3, reach: 0.5, curve: 2, neckPx: 10 };
  const hl = 0.97528076171875 ** 2;
  const E = 10 + 45 * (hl + 1);
  const want = [1.2, (250 - 250 * hl) / 100, 0, E / 100, 60, 250 * hl - E / 2];
  const [m] = stripMatrices(frame, values, 0.9);
  for (let k = 0; k < 6; k++) near(m![k]!, want[k]!, 1e-9, `matrix member ${k}`);
});

test('a spring overshooting past 1 carries the window past its place', () => {
  const frame = stageFrame({ x: 0, y: 0 }, { x: 100, y: 100, width: 200, height: 100 }, 1000);
  const [m] = stripMatrices(frame, { ...defaults(), slices: 1 }, 1.1);
  near(m![4], 110, 1e-9, 'left edge');
  near(apply(m!, 200, 0).x, 330, 1e-9, 'right edge');
});

test('closing fades only over the last 15 % of its way', () => {
  const cases: [number, number][] = [
    [1, 1], [0.5, 1], [0.16, 1], [0.15, 1], [0.12, 0.8], [0.075, 0.5], [0, 0],
  ];
  for (const [p, want] of cases) near(closingOpacity(p), want, 1e-12, `opacity at ${p}`);
});

test('closing eases in from the window back to the source', () => {
  const closeMs = 370;
  assert.equal(closingProgress(0, closeMs), 1);
  assert.equal(closingProgress(closeMs, closeMs), 0);
  assert.equal(closingProgress(closeMs * 2, closeMs), 0);
  assert.equal(closingProgress(0, 0), 0, 'no time to close in');
  let last = 1;
  for (let t = 10; t < closeMs; t += 10) {
    const p = closingProgress(t, closeMs);
    assert.ok(p < last, `progress falls at ${t} ms`);
    assert.ok(p > 1 - t / closeMs, `slower than linear at first, at ${t} ms`);
    last = p;
  }
});

test('opening is transparent during the delay, then fades in', () => {
  const cases: [number, number, number, number][] = [
    [0, 5, 120, 0], [4.9, 5, 120, 0], [5, 5, 120, 0], [65, 5, 120, 0.5], [125, 5, 120, 1], [1000, 5, 120, 1],
    [0, 0, 0, 1], [3, 5, 0, 0], [5, 5, 0, 1],
  ];
  for (const [elapsed, delay, fade, want] of cases) {
    near(openingOpacity(elapsed, delay, fade), want, 1e-12, `opacity at ${elapsed} ms (delay ${delay}, fade ${fade})`);
  }
});

// Reference motion by fourth-order Runge-Kutta in small fixed steps.
function integrate(spring: SpringValues, seconds: number, start: SpringState = SPRING_REST) {
  const { stiffness: k, damping: c, mass: m } = spring;
  const accel = (p: number, v: number) => (-k * (p - 1) - c * v) / m;
  const dt = 1e-5;
  let p = start.p;
  let v = start.v;
  for (let t = 0; t < seconds - dt / 2; t += dt) {
    const k1p = v, k1v = accel(p, v);
    const k2p = v + (dt / 2) * k1v, k2v = accel(p + (dt / 2) * k1p, v + (dt / 2) * k1v);
    const k3p = v + (dt / 2) * k2v, k3v = accel(p + (dt / 2) * k2p, v + (dt / 2) * k2v);
    const k4p = v + dt * k3v, k4v = accel(p + dt * k3p, v + dt * k3v);
    p += (dt / 6) * (k1p + 2 * k2p + 2 * k3p + k4p);
    v += (dt / 6) * (k1v + 2 * k2v + 2 * k3v + k4v);
  }
  return { p, v };
}

const springs = [
  { name: 'default', spring: { stiffness: 170, damping: 22, mass: 1 }, overshoots: true },
  { name: 'loose', spring: { stiffness: 300, damping: 8, mass: 1 }, overshoots: true },
  { name: 'heavy', spring: { stiffness: 170, damping: 22, mass: 3 }, overshoots: true },
  { name: 'critical', spring: { stiffness: 100, damping: 20, mass: 1 }, overshoots: false },
  { name: 'overdamped', spring: { stiffness: 120, damping: 60, mass: 1 }, overshoots: false },
];

test('the spring follows the equation of a damped spring in every regime', () => {
  for (const { name, spring } of springs) {
    const starts: [number, SpringState][] = [[0.05, SPRING_REST], [0.3, SPRING_REST], [1.2, SPRING_REST], [0.4, { p: 1.3, v: -4 }]];
    for (const [seconds, start] of starts) {
      const want = integrate(spring, seconds, start);
      const got = springStep(start, spring, seconds);
      near(got.p, want.p, 1e-6, `${name}, ${seconds} s: position`);
      near(got.v, want.v, 1e-5, `${name}, ${seconds} s: velocity`);
    }
  }
});

test('the spring starts at rest and does not depend on the frame length', () => {
  for (const { name, spring } of springs) {
    assert.deepEqual(springStep(SPRING_REST, spring, 0), { p: 0, v: 0 }, `${name}: at rest`);
    // Starting from rest, the first moment's motion is pure acceleration k/m.
    const t = 1e-5;
    const first = (0.5 * spring.stiffness * t * t) / spring.mass;
    near(springStep(SPRING_REST, spring, t).p, first, first * 1e-3, `${name}: first move`);

    let stepped = SPRING_REST;
    for (let i = 0; i < 37; i++) stepped = springStep(stepped, spring, 1 / 60);
    const whole = springStep(SPRING_REST, spring, 37 / 60);
    near(stepped.p, whole.p, 1e-9, `${name}: frames against one step`);
    near(stepped.v, whole.v, 1e-9, `${name}: velocity`);
  }
});

test('the spring overshoots only when underdamped, and settles to 1', () => {
  for (const { name, spring, overshoots } of springs) {
    let peak = 0;
    let finalState = null;
    for (let ms = 0; ms <= SPRING_MAX_MS; ms += 1) {
      const state = openingState(ms, { ...defaults(), delayMs: 5, spring });
      if (state.done) {
        finalState = state;
        break;
      }
      peak = Math.max(peak, state.p);
    }
    assert.equal(peak > 1, overshoots, `${name}: peak ${peak}`);
    assert.ok(finalState, `${name}: settles before the time limit`);
    assert.deepEqual(finalState, { p: 1, v: 0, done: true }, `${name}: rests in place`);
  }
});

test('the opening spring waits for the delay and is cut off at the time limit', () => {
  const values = { ...defaults(), delayMs: 50 };
  for (const ms of [0, 20, 50]) {
    assert.deepEqual(openingState(ms, values), { p: 0, v: 0, done: false }, `at ${ms} ms`);
  }
  assert.ok(openingState(60, values).p > 0, 'moving after the delay');

  const sluggish = { ...defaults(), delayMs: 50, spring: { stiffness: 0.5, damping: 5, mass: 1 } };
  assert.equal(openingState(50 + SPRING_MAX_MS - 1, sluggish).done, false);
  assert.deepEqual(openingState(50 + SPRING_MAX_MS, sluggish), { p: 1, v: 0, done: true });
});

test('a spring counts as settled only when both near 1 and slow', () => {
  const cases: [SpringState, boolean][] = [
    [{ p: 1, v: 0 }, true],
    [{ p: 1.0005, v: -0.005 }, true],
    [{ p: 1.005, v: 0 }, false],
    [{ p: 1, v: 0.5 }, false],
    [{ p: 0, v: 0 }, false],
  ];
  for (const [state, want] of cases) assert.equal(springSettled(state), want, JSON.stringify(state));
});
