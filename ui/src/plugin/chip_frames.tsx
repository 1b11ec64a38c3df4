// Chip frames of this page, one per chip and surface, kept for the page's
// life so that a chip's state survives being hidden and shown again. They
// sit in one layer over the page; a shown surface's frame is laid over the
// place the page keeps for it, a hidden one is moved out of sight (moving an
// iframe in the document would reload it).
import { useLayoutEffect, useRef } from 'react';
import type { ChipModule } from './chip_module';
import { ChipFrameHost, type FrameChip } from './chip_frame_host';
import { reachableSchemeUrl } from '../engine/ipc';
import { FRAME_READY, type ModuleShape, type Surface, type SurfaceProps } from '../chip_frame/frame_messages';
import { settingsViewInfo } from './chip_settings';

export const CHIP_FRAME_PAGE = '/chip-frame.html';
// How long a chip's frame may take to load its module before the chip is
// reported as failed (a loaded machine evaluates the SDK in every frame).
const FRAME_START_MS = 60_000;
// Allowed: its own scripts, forms, dialogs and windows it opens. Never the
// page's origin: the frame's is opaque, so it reaches nothing of the page.
export const CHIP_FRAME_SANDBOX = 'allow-scripts allow-forms allow-modals allow-popups allow-downloads';

interface Entry {
  chip: FrameChip;
  // The chip's code as it was when this frame was made: a chip installed
  // again over it, at the same version, gets frames of its own.
  code: Promise<string | null>;
  frame: HTMLIFrameElement;
  host: ChipFrameHost;
  module: Promise<ModuleShape>;
  shownOnce: boolean;
  // The height the chip's view takes, as its frame last said.
  height: number;
  slot: HTMLElement | null;
}

// A view that grows with its frame (one sized by the frame's own height)
// stops here.
const MOST_HEIGHT = 40_000;

function fitSlot(entry: Entry): void {
  if (entry.slot && entry.height > 0) entry.slot.style.height = `${Math.min(entry.height, MOST_HEIGHT)}px`;
}

const entries = new Map<string, Entry>();

function codeOf(chip: FrameChip): Promise<string | null> {
  return fetch(reachableSchemeUrl(chip.url), { credentials: 'same-origin', cache: 'no-store' })
    .then((r) => (r.ok ? r.text() : null), () => null);
}

const keyOf = (chipId: string, surface: Surface, part: string) => `${chipId}\n${surface}\n${part}`;

// Whether the chip's frames were made from what is installed now.
async function framesCurrent(chip: FrameChip): Promise<boolean> {
  const known = entries.get(keyOf(chip.id, 'detail', ''));
  if (!known) return true;
  if (known.chip.version !== chip.version || known.chip.url !== chip.url
    || JSON.stringify(known.chip.manifest) !== JSON.stringify(chip.manifest)) return false;
  const [was, now] = await Promise.all([known.code, codeOf(chip)]);
  return was === now;
}

// Ends every frame of the chip: the next view of it makes a new one, which
// loads the chip as installed now.
function dropFrames(chipId: string): void {
  for (const [key, entry] of entries) {
    if (entry.chip.id !== chipId) continue;
    entry.host?.close();
    entry.frame.remove();
    entries.delete(key);
  }
}

function layer(): HTMLElement {
  let el = document.getElementById('chip-frames');
  if (!el) {
    el = document.createElement('div');
    el.id = 'chip-frames';
    el.className = 'chip-frames';
    document.body.appendChild(el);
  }
  return el;
}

function hide(frame: HTMLIFrameElement): void {
  frame.dataset.shown = 'false';
  Object.assign(frame.style, { visibility: 'hidden', left: '-20000px', top: '0px', width: '1024px', height: '768px' });
}

function frameOf(chip: FrameChip, surface: Surface, part = ''): Entry {
  const key = keyOf(chip.id, surface, part);
  const known = entries.get(key);
  if (known) return known;
  const frame = document.createElement('iframe');
  frame.className = 'chip-frame';
  frame.title = chip.id;
  frame.dataset.chipFrame = chip.id;
  frame.dataset.surface = surface;
  frame.setAttribute('sandbox', CHIP_FRAME_SANDBOX);
  frame.setAttribute('allow', 'clipboard-write');
  hide(frame);
  let settle: { ok: (shape: ModuleShape) => void; fail: (e: Error) => void } | null = null;
  const module = new Promise<ModuleShape>((ok, fail) => {
    settle = { ok, fail };
  });
  const entry: Entry = {
    chip, code: codeOf(chip), frame, host: null as unknown as ChipFrameHost, module, shownOnce: false, height: 0, slot: null,
  };
  // The frame is known by the window its messages come from, never by what
  // they say; each time its page starts, it gets a new channel.
  window.addEventListener('message', (e: MessageEvent) => {
    if (e.source !== frame.contentWindow || e.data !== FRAME_READY) return;
    entry.host?.close();
    entry.host = new ChipFrameHost(frame, chip, {
      module: (shape) => settle?.ok(shape),
      failed: (message, stack) => {
        const error = new Error(message);
        if (stack) error.stack = stack;
        settle?.fail(error);
      },
      size: (height) => {
        entry.height = height;
        fitSlot(entry);
      },
    });
  });
  // The program lets the frame's page load its own chip's files, named here.
  frame.src = `${CHIP_FRAME_PAGE}?chip=${encodeURIComponent(chip.id)}`;
  layer().appendChild(frame);
  entries.set(key, entry);
  return entry;
}

function scrollers(el: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (/(auto|scroll|hidden)/.test(getComputedStyle(p).overflowY)) out.push(p);
  }
  return out;
}

// Lays the frame over `slot` while it is shown, cut to the part of the slot
// its scrolling containers show.
function attach(entry: Entry, slot: HTMLElement, surface: Surface, props?: SurfaceProps): () => void {
  const { frame } = entry;
  const containers = scrollers(slot);
  let last = '';
  let raf = 0;
  const place = () => {
    // Rectangles come scaled by the page's CSS zoom, which the layer's own
    // lengths get again.
    const z = Number(getComputedStyle(document.documentElement).zoom) || 1;
    const scaled = (b: DOMRect) => ({ top: b.top / z, left: b.left / z, bottom: b.bottom / z, right: b.right / z,
      width: b.width / z, height: b.height / z });
    const r = scaled(slot.getBoundingClientRect());
    let top = 0;
    let left = 0;
    let bottom = window.innerHeight / z;
    let right = window.innerWidth / z;
    for (const c of containers) {
      const b = scaled(c.getBoundingClientRect());
      top = Math.max(top, b.top);
      left = Math.max(left, b.left);
      bottom = Math.min(bottom, b.bottom);
      right = Math.min(right, b.right);
    }
    const clip = `inset(${Math.max(0, top - r.top)}px ${Math.max(0, r.right - right)}px ${Math.max(0, r.bottom - bottom)}px ${Math.max(0, left - r.left)}px)`;
    const at = `${r.left},${r.top},${r.width},${r.height},${clip}`;
    if (at !== last) {
      last = at;
      Object.assign(frame.style, { visibility: 'visible', left: `${r.left}px`, top: `${r.top}px`,
        width: `${r.width}px`, height: `${r.height}px`, clipPath: clip });
    }
    raf = requestAnimationFrame(place);
  };
  frame.dataset.shown = 'true';
  entry.slot = slot;
  fitSlot(entry);
  place();
  void entry.module.then(() => {
    if (!entry.shownOnce) {
      entry.shownOnce = true;
      entry.host.show(surface, props);
    }
  }, () => {});
  return () => {
    cancelAnimationFrame(raf);
    if (entry.slot === slot) entry.slot = null;
    hide(frame);
  };
}

// A window's surface and parameters, or a settings view's id: given to the
// chip's view in its frame, so copied as plain data.
function plainProps(surface: Surface, given: Record<string, unknown>, part: string): SurfaceProps | undefined {
  if (surface === 'settings') return { view: part };
  if (surface !== 'window') return undefined;
  try {
    return structuredClone({ surface: given.surface ?? '', params: given.params ?? {} });
  } catch {
    return { surface: String(given.surface ?? ''), params: {} };
  }
}

function FramedSurface({ chip, surface, part, props }: { chip: FrameChip; surface: Surface; part: string; props?: SurfaceProps }) {
  const ref = useRef<HTMLDivElement>(null);
  const propsText = JSON.stringify(props ?? null);
  useLayoutEffect(() => {
    if (!ref.current) return;
    return attach(frameOf(chip, surface, part), ref.current, surface, props);
    // The props are plain data: their text stands for them.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chip, surface, part, propsText]);
  return <div ref={ref} className="chip-frame-slot" data-chip-frame-slot={chip.id} data-surface={surface} />;
}

function surfaceView(chip: FrameChip, surface: Surface, part = '') {
  const View = (given: Record<string, unknown>) => (
    <FramedSurface chip={chip} surface={surface} part={part} props={plainProps(surface, given, part)} />
  );
  View.displayName = `Framed(${chip.id}, ${surface}${part ? `, ${part}` : ''})`;
  return View;
}

// The chip's module as this page holds it: its views draw its frame, its
// steps run in the frame. Loaded with `probe` the frame is made now and the
// module's members are known (and checked) before it is registered; without,
// the frame is made when first shown and the module is taken to have a
// Detail view (the web build's own chips).
export async function framedModule(chip: FrameChip, probe: boolean): Promise<{ default: ChipModule }> {
  if (!probe) return { default: { Detail: surfaceView(chip, 'detail') } };
  if (!(await framesCurrent(chip))) dropFrames(chip.id);
  const entry = frameOf(chip, 'detail');
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, fail) => {
    timer = setTimeout(() => fail(new Error('the chip\'s frame did not start')), FRAME_START_MS);
  });
  const shape = await Promise.race([entry.module, late]).finally(() => clearTimeout(timer));
  const m: ChipModule = {};
  if (shape.Detail) m.Detail = surfaceView(chip, 'detail');
  if (shape.Tab) m.Tab = surfaceView(chip, 'tab');
  if (shape.Admin) m.Admin = surfaceView(chip, 'admin');
  if (shape.Window) m.Window = surfaceView(chip, 'window');
  if (shape.Card) m.Card = surfaceView(chip, 'card');
  // The settings screen shows each view inline, in a frame of the chip's own.
  if (shape.settingsViews) {
    m.settingsViews = settingsViewInfo(shape.settings).map((v) => ({ ...v, View: surfaceView(chip, 'settings', v.id) }));
  }
  if (shape.activate) {
    m.activate = (context) => entry.host.run({ step: 'activate', manifest: context.manifest, baseUrl: context.baseUrl });
  }
  if (shape.agentActions) m.agentActions = async () => { await entry.host.run({ step: 'agentActions' }); };
  return { default: m };
}
