// The request that lets the overlay animate a chip window out of the control
// the user pressed: where that control is, how wide the page is, the page's
// colours and the motion values.

import { motionValues, type MotionValues } from './motion';

// A press older than this did not open the window (some code did).
const PRESS_MAX_AGE_MS = 1500;

type ColorName = 'bg' | 'ink' | 'muted' | 'line';

const COLOR_DEFAULTS: Readonly<Record<ColorName, string>> = Object.freeze({
  bg: '#ffffff',
  ink: '#111111',
  muted: '#666666',
  line: '#dddddd',
});

// The page's colours as the overlay draws its mock window with them.
export interface PageColors {
  bg: string;
  bgRgb: [number, number, number];
  ink: string;
  muted: string;
  line: string;
}

// The "genie" argument of chip_window_open (a type, not an interface, so
// that it passes where the command takes any JSON record).
export type WindowLaunchRequest = {
  x: number;
  y: number;
  viewWidth: number;
  colors: PageColors;
  values: MotionValues | null;
};

let lastPress: { element: EventTarget | null; time: number } | null = null;
let recording = false;

// Records every pointer press and every Enter or Space press that is not a
// key repeat; capture phase, so a handler that stops propagation cannot hide it.
export function recordPresses(doc: Document = document): void {
  if (recording) return;
  recording = true;
  doc.addEventListener('pointerdown', (event) => {
    lastPress = { element: event.target, time: performance.now() };
  }, true);
  doc.addEventListener('keydown', (event: KeyboardEvent) => {
    if (event.repeat || (event.key !== 'Enter' && event.key !== ' ')) return;
    lastPress = { element: event.target, time: performance.now() };
  }, true);
}

// The centre of the pressed control's icon (or of the control), in CSS
// pixels of the page; null when no recent press can be placed.
export function sourcePoint(now: number = performance.now()): { x: number; y: number } | null {
  if (!lastPress) return null;
  const { element, time } = lastPress;
  if (now - time > PRESS_MAX_AGE_MS) return null;
  if (!(element instanceof Element) || !element.isConnected) return null;
  const control = element.closest('button, a, [role="button"]') || element;
  const icon = control.querySelector('svg');
  const box = (icon || control).getBoundingClientRect();
  if (!(box.width > 0) || !(box.height > 0)) return null;
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

function cssColor(style: CSSStyleDeclaration, name: ColorName): string {
  const value = style.getPropertyValue(`--${name}`).trim();
  return value === '' ? COLOR_DEFAULTS[name] : value;
}

function rgbTriplet(text: string): [number, number, number] | null {
  const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)/.exec(text);
  if (!m) return null;
  const channel = (v: string | undefined) => Math.min(255, Math.max(0, Math.round(Number(v))));
  return [channel(m[1]), channel(m[2]), channel(m[3])];
}

// The colour as the browser renders it, as [red, green, blue]. A colour the
// browser does not parse counts as the default background; a computed value
// in a form other than rgb() (wide-gamut spaces) is read back from a canvas.
function renderedRgb(color: string): [number, number, number] {
  const usable = typeof CSS !== 'undefined' && CSS.supports('color', color) ? color : COLOR_DEFAULTS.bg;
  const probe = document.createElement('div');
  probe.style.cssText = 'position:absolute;width:0;height:0;visibility:hidden;pointer-events:none';
  probe.style.backgroundColor = usable;
  (document.body || document.documentElement).append(probe);
  const computed = getComputedStyle(probe).backgroundColor;
  probe.remove();
  const direct = rgbTriplet(computed);
  if (direct) return direct;
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext('2d');
  if (!ctx) return [255, 255, 255];
  ctx.fillStyle = usable;
  ctx.fillRect(0, 0, 1, 1);
  const [r = 255, g = 255, b = 255] = ctx.getImageData(0, 0, 1, 1).data;
  return [r, g, b];
}

export function pageColors(): PageColors {
  const style = getComputedStyle(document.documentElement);
  const bg = cssColor(style, 'bg');
  return {
    bg,
    bgRgb: renderedRgb(bg),
    ink: cssColor(style, 'ink'),
    muted: cssColor(style, 'muted'),
    line: cssColor(style, 'line'),
  };
}

function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// The "genie" argument of chip_window_open: null unless a recent press can be
// placed and the system allows motion.
export function windowLaunchRequest(): WindowLaunchRequest | null {
  if (reducedMotion()) return null;
  const point = sourcePoint();
  if (!point) return null;
  return {
    x: point.x,
    y: point.y,
    viewWidth: window.innerWidth,
    colors: pageColors(),
    values: motionValues('genie'),
  };
}
