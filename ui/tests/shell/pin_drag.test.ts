import { describe, expect, it, vi } from 'vitest';
import { HOLD_MS, PinDrag, dropIndex, fitScale, moveBefore } from '../../src/hub/pin_drag';
import { reorderShownPins, sidebarPins } from '../../src/chips/sidebar_pins';

describe('where a dragged pin lands', () => {
  const middles = [20, 60, 100];
  const cases: { y: number; want: number }[] = [
    { y: 0, want: 0 }, { y: 20, want: 1 }, { y: 59, want: 1 }, { y: 61, want: 2 }, { y: 100, want: 3 }, { y: 500, want: 3 },
  ];
  it.each(cases)('pointer at $y lands before $want', (c) => expect(dropIndex(middles, c.y)).toBe(c.want));

  const moves: { from: number; before: number; want: string }[] = [
    { from: 0, before: 0, want: 'abcd' }, { from: 0, before: 1, want: 'abcd' }, { from: 0, before: 2, want: 'bacd' },
    { from: 0, before: 4, want: 'bcda' }, { from: 3, before: 0, want: 'dabc' }, { from: 2, before: 1, want: 'acbd' },
    { from: 1, before: 3, want: 'acbd' },
  ];
  it.each(moves)('moving $from before $before gives $want', (c) => {
    expect(moveBefore([...'abcd'], c.from, c.before).join('')).toBe(c.want);
  });
});

describe('holding and dragging a pin', () => {
  function setup() {
    vi.useFakeTimers();
    const view = { middles: vi.fn(() => [20, 60, 100]), lifted: vi.fn(), dropped: vi.fn() };
    const drag = new PinDrag(view, { set: (run, ms) => Number(setTimeout(run, ms)), clear: (id) => clearTimeout(id) });
    return { drag, view };
  }
  const cases: { name: string; steps: (d: PinDrag) => void; dropped: [number, number][]; lifts: boolean }[] = [
    { name: 'held, dragged down and let go', lifts: true, dropped: [[0, 2]], steps: (d) => {
      d.down(0, 10, 20); vi.advanceTimersByTime(HOLD_MS); d.move(10, 70); d.up(70);
    } },
    { name: 'let go before the hold: a plain press', lifts: false, dropped: [], steps: (d) => {
      d.down(0, 10, 20); vi.advanceTimersByTime(HOLD_MS - 1); d.up(20); vi.advanceTimersByTime(HOLD_MS);
    } },
    { name: 'moved more than 6 px before the hold', lifts: false, dropped: [], steps: (d) => {
      d.down(1, 10, 60); d.move(10, 67); vi.advanceTimersByTime(HOLD_MS); d.move(10, 0); d.up(0);
    } },
    { name: 'a small tremble before the hold still lifts', lifts: true, dropped: [[2, 0]], steps: (d) => {
      d.down(2, 10, 100); d.move(14, 104); vi.advanceTimersByTime(HOLD_MS); d.move(10, 5); d.up(5);
    } },
    { name: 'cancelled while lifted', lifts: true, dropped: [], steps: (d) => {
      d.down(0, 10, 20); vi.advanceTimersByTime(HOLD_MS); d.stop(); d.up(90);
    } },
  ];
  it.each(cases)('$name', (c) => {
    const { drag, view } = setup();
    c.steps(drag);
    expect(view.dropped.mock.calls).toEqual(c.dropped);
    expect(view.lifted.mock.calls.some(([i]) => i !== null)).toBe(c.lifts);
    // Whatever happened, nothing stays lifted and no timer is left behind.
    expect(drag.lifting).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it('draws the lifted pin where the pointer takes it', () => {
    const { drag, view } = setup();
    drag.down(1, 10, 60);
    vi.advanceTimersByTime(HOLD_MS);
    drag.move(10, 45);
    expect(view.lifted.mock.calls).toEqual([[1, 0], [1, -15]]);
    vi.useRealTimers();
  });
});

describe('scaling the sidebar to fit', () => {
  const cases: { natural: number; room: number; want: [number, number] }[] = [
    { natural: 500, room: 800, want: [1, 1] },
    { natural: 800, room: 800, want: [1, 1] },
    { natural: 1000, room: 800, want: [0.798, 0.8] },
    { natural: 1000, room: 700, want: [0.698, 0.7] },
    { natural: 2000, room: 800, want: [0.6, 0.6] },
  ];
  it.each(cases)('$natural px into $room px', (c) => {
    const s = fitScale(c.natural, c.room);
    expect(s).toBeGreaterThanOrEqual(c.want[0]);
    expect(s).toBeLessThanOrEqual(c.want[1]);
    expect(c.natural * s <= c.room || s === 0.6).toBe(true);
  });
});

describe('storing a new pin order', () => {
  it('keeps pins the sidebar does not show in their places', () => {
    sidebarPins.set(['hr', 'flow', 'vault', 'gone', 'flow#docs']);
    reorderShownPins(['flow#docs', 'flow', 'vault']);
    expect(JSON.parse(localStorage.getItem('novra.sidebar.pins')!)).toEqual(['hr', 'flow#docs', 'flow', 'gone', 'vault']);
    localStorage.clear();
  });
});
