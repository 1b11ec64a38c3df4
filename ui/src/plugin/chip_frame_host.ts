// The host's end of a chip frame's message channel. The channel is made
// here for one frame of one chip, so every message on it is that chip's:
// only what a chip may do goes on (frame_channel.ts), stamped with the
// chip's id so that the program and the shell decide it as that chip's,
// whatever the message itself claims. The frame hears only its chip's
// events, keeps only its chip's storage, and asks this page for whatever
// needs the person's session (frame_relay_host.ts).
import { api } from '../engine/api';
import { bridge, reachableSchemeUrl } from '../engine/ipc';
import { emitWindowEvent } from '../shell/window_events';
import { showSdkToast } from './sdk/ports';
import { appBridge } from '../engine/app_bridge';
import { sessionStore } from './sdk/session_store';
import { hostViewFor, onHostViewChange } from './sdk/host_view';
import { readChipStorage, writeChipStorage } from './chip_storage';
import { onEngineEventOf } from '../engine/events';
import { frameCallRefusal, frameHeaders, frameHears, frameMayListen } from './frame_channel';
import { FrameRelay } from './frame_relay_host';
import {
  FRAME_HELLO, type FrameSchemeAccess, type FrameToHost, type HostToFrame, type ModuleShape, type ModuleStep, type RootLook,
  type Surface, type SurfaceProps,
} from '../chip_frame/frame_messages';
import { PLUGIN_SCHEME_BASE } from './chip_scheme';

export { CHIP_FRAME_HEADER } from './frame_channel';

export interface FrameChip {
  id: string;
  version: string;
  manifest: Record<string, unknown>;
  // The chip's UI module, as the chip scheme or the interface's files serve it.
  url: string;
}

export function rootLook(root: HTMLElement = document.documentElement): RootLook {
  const attributes: [string, string][] = [];
  for (const a of Array.from(root.attributes)) {
    if (a.name !== 'style' && a.name !== 'class') attributes.push([a.name, a.value]);
  }
  return { attributes, style: root.getAttribute('style') ?? '' };
}

// Channel arguments name the frame's channel ids; the program knows the
// host's. An id the frame never opened becomes one that reaches nothing.
export function mapChannels(value: unknown, ids: ReadonlyMap<number, number>): unknown {
  if (Array.isArray(value)) return value.map((v) => mapChannels(v, ids));
  if (value === null || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer) return value;
  const record = value as Record<string, unknown>;
  if (typeof record.__novraChannel === 'number' && Object.keys(record).length === 1) {
    return { __novraChannel: ids.get(record.__novraChannel) ?? -1 };
  }
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(record)) out[k] = mapChannels(v, ids);
  return out;
}

function errorValue(error: unknown): unknown {
  if (error instanceof Error) return error.message;
  try {
    return structuredClone(error);
  } catch {
    return String(error);
  }
}

export interface FrameEvents {
  module(shape: ModuleShape): void;
  failed(message: string, stack?: string): void;
  size?(height: number): void;
}

export class ChipFrameHost {
  private readonly port: MessagePort;
  private readonly stops = new Map<number, () => void>();
  private readonly channels = new Map<number, number>();
  private readonly exports = new Map<string, () => void>();
  private readonly steps = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private readonly observer: MutationObserver;
  private readonly stopRoutes: () => void;
  private readonly relay: FrameRelay;
  private readonly stopView: () => void;
  private nextStep = 1;
  private closed = false;
  // The key for the chip's bound files this frame holds, and the number of
  // the last ask for one (an answer to an older ask is dropped).
  private fileKey: string | null = null;
  private keyAsk = 0;
  private initPosted = false;
  private stopModules: (() => void) | null = null;

  constructor(private readonly frame: HTMLIFrameElement, private readonly chip: FrameChip, private readonly events: FrameEvents) {
    const channel = new MessageChannel();
    this.port = channel.port1;
    this.port.onmessage = (e: MessageEvent<FrameToHost>) => this.handle(e.data);
    // The frame's origin is opaque: the hello goes to whatever document the
    // frame holds, and only the port it carries links the two.
    frame.contentWindow?.postMessage(FRAME_HELLO, '*', [channel.port2]);
    this.observer = new MutationObserver(() => this.post({ kind: 'look', root: rootLook() }));
    this.observer.observe(document.documentElement, { attributes: true });
    const name = typeof chip.manifest.name === 'string' && chip.manifest.name.trim() !== '' ? chip.manifest.name : chip.id;
    this.relay = new FrameRelay(chip.id, name, (m) => this.post(m));
    let lastView = '';
    this.stopView = onHostViewChange(() => {
      const view = hostViewFor(chip.id);
      const text = JSON.stringify(view);
      if (text === lastView) return;
      lastView = text;
      this.post({ kind: 'view', view });
    });
    // Routes the host delivers to the chip go on to its code in the frame.
    this.stopRoutes = sessionStore.on(`${chip.id}.actionSurface`, (route) => {
      if (typeof route === 'string') this.post({ kind: 'route', route });
    });
    // A route delivered before this frame existed (a chip window's starting
    // route) waits in the store; the port holds it until the frame listens.
    const waiting = sessionStore.take(`${chip.id}.actionSurface`);
    if (typeof waiting === 'string' && waiting !== '') this.post({ kind: 'route', route: waiting });
    // The page may make a chip's frame before the catalogue switches the
    // chip on, when the program gives no key yet: the frame asks again
    // once the chip is on, and loses its key once the chip is off.
    void onEngineEventOf('modulesChanged', (e) => this.modulesChanged(e.state)).then((stop) => {
      if (this.closed) stop();
      else this.stopModules = stop;
    });
    void this.start();
  }

  private modulesChanged(state: unknown): void {
    const active = state !== null && typeof state === 'object' ? (state as { active?: unknown }).active : undefined;
    if (!Array.isArray(active) || this.closed) return;
    if (!active.includes(this.chip.id)) {
      ++this.keyAsk;
      this.holdKey(null);
    } else if (this.fileKey === null) {
      void this.askKey();
    }
  }

  // The frame has neither this page's origin nor its cookie: the program
  // knows the frame's requests for the chip's bound files by a key made for
  // this frame's chip, which only this page may ask for and which goes to
  // the frame on its own channel.
  private schemeAccess(): FrameSchemeAccess {
    return { base: reachableSchemeUrl(`${PLUGIN_SCHEME_BASE}/`).replace(/\/$/, ''), fileKey: this.fileKey };
  }

  private async askKey(): Promise<void> {
    if (!bridge()) return;
    const ask = ++this.keyAsk;
    // A chip that is not switched on gets no key: ask only once it is (the
    // modules' change asks again), not for a refusal.
    const modules = await api.modules.state().then((m) => m as { active?: unknown }, () => null);
    if (ask !== this.keyAsk) return;
    if (modules && Array.isArray(modules.active) && !modules.active.includes(this.chip.id)) {
      this.holdKey(null);
      return;
    }
    const key = await api.chipFrameKey({ chipId: this.chip.id }).then((k) => (typeof k === 'string' ? k : null),
      (failure: unknown) => {
        console.warn(`[plugins] ${this.chip.id}: no key for the frame's bound files`, failure);
        return null;
      });
    if (ask === this.keyAsk) this.holdKey(key);
  }

  private holdKey(key: string | null): void {
    if (key === this.fileKey) return;
    this.fileKey = key;
    if (this.initPosted) this.post({ kind: 'scheme', scheme: this.schemeAccess() });
  }

  private async start(): Promise<void> {
    let code: string;
    try {
      const response = await fetch(reachableSchemeUrl(this.chip.url), { credentials: 'same-origin', cache: 'no-store' });
      if (!response.ok) throw new Error(`${this.chip.url} answered ${response.status}`);
      code = await response.text();
    } catch (failure) {
      this.events.failed(failure instanceof Error ? failure.message : String(failure));
      return;
    }
    await this.askKey();
    this.post({
      kind: 'init', chipId: this.chip.id, manifest: this.chip.manifest, version: this.chip.version, code,
      engine: bridge() !== null, storage: readChipStorage(this.chip.id), root: rootLook(), scheme: this.schemeAccess(),
      view: hostViewFor(this.chip.id),
    });
    this.initPosted = true;
  }

  // Asks the chip's module for one step and waits for its answer.
  run(step: ModuleStep): Promise<unknown> {
    if (this.closed) return Promise.reject(new Error(`${this.chip.id}: the chip's frame is gone`));
    const id = this.nextStep++;
    return new Promise((resolve, reject) => {
      this.steps.set(id, { resolve, reject });
      this.post({ kind: 'run', id, ...step });
    });
  }

  show(surface: Surface, props?: SurfaceProps): void {
    this.post({ kind: 'show', surface, ...(props ? { props } : {}) });
  }

  private post(message: HostToFrame): void {
    if (!this.closed) this.port.postMessage(message);
  }

  private export(what: 'action' | 'state', name: string): void {
    const key = `${what}:${name}`;
    this.exports.get(key)?.();
    const registry = appBridge();
    const stop = what === 'action'
      ? registry.register(this.chip.id, name, (args) => this.run({ step: 'action', name, args }))
      : registry.readState(this.chip.id, (k) => this.run({ step: 'state', key: k }));
    this.exports.set(key, stop);
  }

  private unexport(what: 'action' | 'state', name: string): void {
    const key = `${what}:${name}`;
    this.exports.get(key)?.();
    this.exports.delete(key);
  }

  private handle(m: FrameToHost): void {
    if (this.closed || !m || typeof m !== 'object') return;
    const b = bridge();
    switch (m.kind) {
      case 'invoke': {
        if (!b) {
          this.post({ kind: 'reply', id: m.id, ok: false, error: 'the Novra shell is not available in this page' });
          return;
        }
        const command = String(m.command);
        const refused = frameCallRefusal(command, m.args);
        if (refused !== null) {
          this.post({ kind: 'reply', id: m.id, ok: false, error: refused });
          return;
        }
        const headers = frameHeaders(this.chip.id, command, m.headers);
        const args = mapChannels(m.args, this.channels);
        b.invoke(command, args, { headers }).then(
          (value) => this.post({ kind: 'reply', id: m.id, ok: true, value }),
          (error: unknown) => this.post({ kind: 'reply', id: m.id, ok: false, error: errorValue(error) }),
        );
        return;
      }
      case 'listen': {
        const event = String(m.event);
        if (b && frameMayListen(event) && !this.stops.has(m.listenId)) {
          this.stops.set(m.listenId, b.listen(event, (message) => {
            if (frameHears(this.chip.id, event, message.payload, this.frame.dataset?.shown === 'true')) {
              this.post({ kind: 'event', listenId: m.listenId, message });
            }
          }));
        }
        return;
      }
      case 'unlisten':
        this.stops.get(m.listenId)?.();
        this.stops.delete(m.listenId);
        return;
      case 'openChannel':
        if (b && !this.channels.has(m.channelId)) {
          this.channels.set(m.channelId, b.openChannel((message) => this.post({ kind: 'channel', channelId: m.channelId, message })));
        }
        return;
      case 'closeChannel': {
        const real = this.channels.get(m.channelId);
        if (real !== undefined) b?.closeChannel(real);
        this.channels.delete(m.channelId);
        return;
      }
      case 'toast':
        showSdkToast(String(m.text).slice(0, 500));
        return;
      case 'open-chip':
        // Another chip may be opened (a reference to its document), by an id of the form chips have.
        if (typeof m.pluginId === 'string' && /^[a-z0-9][a-z0-9_-]{0,63}$/.test(m.pluginId)) {
          emitWindowEvent('novra:open-chip-plugin', { pluginId: m.pluginId });
        }
        return;
      case 'export':
        this.export(m.what, m.what === 'action' ? String(m.name) : '');
        return;
      case 'unexport':
        this.unexport(m.what, m.what === 'action' ? String(m.name) : '');
        return;
      case 'module':
        this.events.module(m.shape);
        return;
      case 'size':
        if (typeof m.height === 'number' && Number.isFinite(m.height)) this.events.size?.(m.height);
        return;
      case 'relay':
        this.relay.run(m.id, m.op, m.args);
        return;
      case 'relay-abort':
        this.relay.abort(m.signalId);
        return;
      case 'room-on':
        this.relay.roomOn(m.listenId, String(m.room));
        return;
      case 'room-off':
        this.relay.roomOff(m.listenId);
        return;
      case 'storage':
        if (Array.isArray(m.items)) {
          writeChipStorage(this.chip.id, m.items.filter((e): e is [string, string] =>
            Array.isArray(e) && e.length === 2 && typeof e[0] === 'string' && typeof e[1] === 'string'));
        }
        return;
      case 'done': {
        const waiting = this.steps.get(m.id);
        if (!waiting) return;
        this.steps.delete(m.id);
        if (m.ok) waiting.resolve(m.value);
        else waiting.reject(new Error(String(m.error)));
        return;
      }
      case 'failed':
        this.events.failed(String(m.message), typeof m.stack === 'string' ? m.stack : undefined);
        return;
      default:
    }
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.observer.disconnect();
    this.stopRoutes();
    this.stopView();
    this.stopModules?.();
    this.relay.close();
    for (const stop of this.stops.values()) stop();
    this.stops.clear();
    for (const stop of this.exports.values()) stop();
    this.exports.clear();
    const b = bridge();
    for (const real of this.channels.values()) b?.closeChannel(real);
    this.channels.clear();
    for (const waiting of this.steps.values()) waiting.reject(new Error(`${this.chip.id}: the chip's frame is gone`));
    this.steps.clear();
    this.port.close();
  }
}
