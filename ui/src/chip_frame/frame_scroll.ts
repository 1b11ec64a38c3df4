// The frame shows the chip's view from where the host says; a scroll the
// view makes by itself (a wheel, a field brought into view) goes back to the
// host, whose own scroller then moves by as much.
let expected = 0;
let watching = false;

export function followHost(y: number): void {
  window.scrollTo(0, y);
  // A view not yet as tall as asked stops short; that is no scroll of its own.
  expected = window.scrollY;
}

export function reportOwnScrolls(report: (by: number) => void): void {
  if (watching) return;
  watching = true;
  window.addEventListener('scroll', () => {
    const by = Math.round(window.scrollY - expected);
    if (Math.abs(by) < 1) return;
    expected = window.scrollY;
    report(by);
  }, { passive: true });
}
