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
} from './genie_motion.js';

// The overlay stage: draws a chip window flying out of the control that
// opened it, or back into it, as vertical strips of a mock window.
const stage = document.getElementById('stage');

// Bumped on every play and clear so that a frame queued by an older
// animation finds itself stale and stops.
let generation = 0;
let frameRequest = 0;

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

function text(value) {
  return typeof value === 'string' ? value : '';
}

function mockWindow(title, colors, width, height) {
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

function buildStrips(play, frame, values) {
  const n = stripCount(values.slices);
  const w = frame.tw / n;
  const title = text(play.title);
  const given = play.colors || {};
  const colors = { bg: text(given.bg), ink: text(given.ink), muted: text(given.muted), line: text(given.line) };

  const strips = [];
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

function draw(strips, frame, values, p) {
  const matrices = stripMatrices(frame, values, p);
  for (let i = 0; i < strips.length; i++) strips[i].style.transform = `matrix(${matrices[i].join(',')})`;
}

function finished(id) {
  try {
    invokeRaw('genie_finished', { id }).catch(() => {});
  } catch {
    // The program shows the window on its own after a while.
  }
}

function play(payload) {
  stop();
  emptyStage();
  if (!payload || typeof payload !== 'object') return;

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

  let start = null;
  const tick = (now) => {
    frameRequest = 0;
    if (mine !== generation) return;
    if (start === null) start = now;
    const elapsed = now - start;

    let p;
    let done;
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
