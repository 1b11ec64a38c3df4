// Moving a pinned chip in the sidebar by dragging it: the pin lifts after
// being held still; it lands before the first pin whose middle lies below
// the pointer.
export const HOLD_MS = 350;
export const SLOP_PX = 6;
export const LIFT_SCALE = 1.06;

// The index the lifted pin lands before, given the middles of the pins
// (top to bottom) and the pointer's height; past the last pin is the end.
export function dropIndex(middles: readonly number[], pointerY: number): number {
  const i = middles.findIndex((m) => m > pointerY);
  return i < 0 ? middles.length : i;
}

// The list with the item at `from` moved before the item that stood at
// `before` (an index into the original list; its length means the end).
export function moveBefore<T>(list: readonly T[], from: number, before: number): T[] {
  const out = [...list];
  const [item] = out.splice(from, 1);
  out.splice(before > from ? before - 1 : before, 0, item!);
  return out;
}

export interface DragTimers {
  set: (run: () => void, ms: number) => number;
  clear: (id: number) => void;
}

const browserTimers: DragTimers = {
  set: (run, ms) => window.setTimeout(run, ms),
  clear: (id) => window.clearTimeout(id),
};

export interface DragView {
  // The middles of the pins, top to bottom, as drawn now.
  middles: () => number[];
  lifted: (index: number | null, dy: number) => void;
  dropped: (from: number, before: number) => void;
}

// One drag at a time. It owns its hold timer: released on pointer up, on
// cancel, when the pointer wanders off before the hold, and by stop().
export class PinDrag {
  private timer: number | null = null;
  private start: { index: number; x: number; y: number } | null = null;
  private liftedIndex: number | null = null;
  private readonly view: DragView;
  private readonly timers: DragTimers;

  constructor(view: DragView, timers: DragTimers = browserTimers) {
    this.view = view;
    this.timers = timers;
  }

  get lifting(): boolean {
    return this.liftedIndex !== null;
  }

  down(index: number, x: number, y: number): void {
    this.stop();
    this.start = { index, x, y };
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.liftedIndex = index;
      this.view.lifted(index, 0);
    }, HOLD_MS);
  }

  move(x: number, y: number): void {
    if (!this.start) return;
    if (this.liftedIndex === null) {
      if (Math.hypot(x - this.start.x, y - this.start.y) > SLOP_PX) this.stop();
      return;
    }
    this.view.lifted(this.liftedIndex, y - this.start.y);
  }

  // Returns whether a lifted pin was dropped (the press then opens nothing).
  up(y: number): boolean {
    const from = this.liftedIndex;
    const start = this.start;
    this.stop();
    if (from === null || !start) return false;
    this.view.dropped(from, dropIndex(this.view.middles(), y));
    return true;
  }

  stop(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    const wasLifted = this.liftedIndex !== null;
    this.timer = null;
    this.start = null;
    this.liftedIndex = null;
    if (wasLifted) this.view.lifted(null, 0);
  }
}

// The largest scale between 0.6 and 1 at which content of the given natural
// height fits the room, found by eight halvings.
export function fitScale(natural: number, room: number): number {
  const fits = (s: number) => natural * s <= room;
  if (fits(1)) return 1;
  let lo = 0.6;
  let hi = 1;
  for (let i = 0; i < 8; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}
