import { hasEngine, invokeRaw, listenRaw } from './engine/ipc';
import {
  closingOpacity,
  closingProgress,
  motionValues,
  openingOpacity,
  openingState,
  stageFrame,
  stripCount,
  stripMatrices,
  type MotionValues,
  type StageFrame,
} from './genie_motion';

// The overlay stage: draws a chip window flying out of the control that
// opened it, or back into it, as vertical strips of a mock window.
const stage = document.getElementById('stage')!;

// Bumped on every play and clear so that a frame queued by an older
// animation finds itself stale and stops.
let generation = 0;
let frameRequest = 0;

// The window's colours the main page sent (see window_launch).
interface StageColors {
  bg: string;
  ink: string;
  muted: string;
  line: string;
}

// What the program forwards from chip_window_open's request, as read here.
interface GeniePlay {
  id?: unknown;
  title?: unknown;
  colors?: unknown;
  values?: unknown;
  source?: unknown;
  target?: unknown;
  closing?: unknown;
}

function stop() {
  generation += 1;
  if (frameRequest) cancelAnimationFrame(frameRequest);
  frameRequest = 0;
}

function emptyStage() {
  stage.replaceChildren();
  stage.style.opacity = '';
  stage.style.transform = '';
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function mockWindow(title: string, colors: StageColors, width: number, height: number): HTMLDivElement {
  const win = document.createElement('div');
  win.style.cssText =
    'position:absolute;top:0;box-sizing:border-box;overflow:hidden;' +
    'border-radius:10px;font:13px system-ui,"Segoe UI",sans-serif;';
  win.style.width = `${width}px`;
  win.style.height = `${height}px`;
  win.style.background = colors.bg;
  win.style.border = `1px solid ${colors.line}`;

  const bar = document.createElement('div');
  bar.style.cssText =
    'box-sizing:border-box;height:30px;display:flex;align-items:center;justify-content:center;' +
    'white-space:nowrap;overflow:hidden;';
  bar.style.color = colors.ink;
  bar.style.borderBottom = `1px solid ${colors.line}`;
  bar.textContent = title;

  const body = document.createElement('div');
  body.style.cssText =
    'box-sizing:border-box;display:flex;align-items:center;justify-content:center;' +
    'white-space:nowrap;overflow:hidden;font-size:34px;font-weight:300;letter-spacing:-0.8px;';
  body.style.height = `${Math.max(0, height - 32)}px`;
  body.style.color = colors.muted;
  body.textContent = title;

  win.append(bar, body);
  return win;
}

function buildStrips(play: GeniePlay, frame: StageFrame, values: MotionValues): HTMLDivElement[] {
  const n = stripCount(values.slices);
  const w = frame.tw / n;
  const title = text(play.title);
  const given: Record<string, unknown> = play.colors !== null && typeof play.colors === 'object' ? (play.colors as Record<string, unknown>) : {};
  const colors: StageColors = { bg: text(given.bg), ink: text(given.ink), muted: text(given.muted), line: text(given.line) };

  const strips: HTMLDivElement[] = [];
  for (let i = 0; i < n; i++) {
    const strip = document.createElement('div');
    strip.style.cssText = 'position:absolute;left:0;top:0;overflow:hidden;transform-origin:0 0;';
    strip.style.width = `${w + 1}px`;
    strip.style.height = `${frame.th}px`;
    const win = mockWindow(title, colors, frame.tw, frame.th);
    win.style.left = `${-i * w}px`;
    // The stage is mirrored as a whole; each window turns back about its own
    // centre so the title reads normally.
    if (frame.mirrored) win.style.transform = 'scaleX(-1)';
    strip.append(win);
    strips.push(strip);
  }
  stage.replaceChildren(...strips);
  return strips;
}

function draw(strips: HTMLDivElement[], frame: StageFrame, values: MotionValues, p: number): void {
  const matrices = stripMatrices(frame, values, p);
  strips.forEach((strip, i) => {
    strip.style.transform = `matrix(${matrices[i]!.join(',')})`;
  });
}

function finished(id: unknown): void {
  try {
    invokeRaw('genie_finished', { id }).catch(() => {});
  } catch {
    // The program shows the window on its own after a while.
  }
}

function play(message: unknown): void {
  stop();
  emptyStage();
  if (!message || typeof message !== 'object') return;
  const payload = message as GeniePlay;

  const values = motionValues(payload.values);
  const width = window.innerWidth;
  const frame = stageFrame(payload.source, payload.target, width);
  if (frame.mirrored) stage.style.transform = `matrix(-1,0,0,1,${width},0)`;

  const strips = buildStrips(payload, frame, values);
  const closing = payload.closing === true;
  const id = payload.id;
  const mine = generation;

  draw(strips, frame, values, closing ? 1 : 0);
  stage.style.opacity = String(closing ? closingOpacity(1) : openingOpacity(0, values.delayMs, values.fadeInMs));

  let start: number | null = null;
  const tick = (now: number) => {
    frameRequest = 0;
    if (mine !== generation) return;
    if (start === null) start = now;
    const elapsed = now - start;

    let p: number;
    let done: boolean;
    if (closing) {
      p = closingProgress(elapsed, values.closeMs);
      done = elapsed >= values.closeMs;
      stage.style.opacity = String(closingOpacity(p));
    } else {
      const state = openingState(elapsed, values);
      p = state.p;
      done = state.done;
      stage.style.opacity = String(openingOpacity(elapsed, values.delayMs, values.fadeInMs));
    }
    draw(strips, frame, values, p);

    if (done) {
      finished(id);
      return;
    }
    frameRequest = requestAnimationFrame(tick);
  };
  frameRequest = requestAnimationFrame(tick);
}

function clear() {
  stop();
  emptyStage();
}

async function start() {
  try {
    if (!hasEngine()) throw new Error('no shell');
    listenRaw('genie-play', (payload) => play(payload));
    listenRaw('genie-clear', () => clear());
  } catch {
    // Without both listeners the overlay stays unready and the program opens
    // chip windows without animation.
    return;
  }
  try {
    await invokeRaw('genie_ready');
  } catch {
    // Not being ready only costs the animation.
  }
}

start();
