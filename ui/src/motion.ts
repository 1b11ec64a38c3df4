// The interface's motion settings: one fixed entry per kind of animation.
// Nothing here is user-tunable, so these are exactly the values that reach
// the overlay when a chip window flies out of the control that opened it.

export interface SpringValues {
  stiffness: number;
  damping: number;
  mass: number;
}

// One animation's motion: how long it waits and fades in, its spring, the
// strips' shape and how long a close takes.
export interface MotionValues {
  delayMs: number;
  fadeInMs: number;
  spring: SpringValues;
  neckPx: number;
  reach: number;
  curve: number;
  lead: number;
  slices: number;
  closeMs: number;
}

export type MotionKind = 'genie';

const MOTION: Readonly<Record<MotionKind, MotionValues>> = deepFreeze({
  genie: {
    delayMs: 5,
    fadeInMs: 120,
    spring: { stiffness: 170, damping: 22, mass: 1 },
    neckPx: 6,
    reach: 0.43,
    curve: 2.6,
    lead: 3,
    slices: 37,
    closeMs: 370,
  },
});

function deepFreeze<T extends object>(value: T): Readonly<T> {
  for (const member of Object.values(value)) {
    if (member && typeof member === 'object') deepFreeze(member as object);
  }
  return Object.freeze(value);
}

// A fresh, mutable copy of one entry, so a caller that edits its copy never
// changes what the next animation gets. Unknown kinds give null.
export function motionValues(kind: string): MotionValues | null {
  const entry = Object.hasOwn(MOTION, kind) ? MOTION[kind as MotionKind] : null;
  return entry ? structuredClone(entry) : null;
}
