// The chip inside its frame: the host's styles, React and SDK loaded here
// from the program's own files, the chip's module evaluated in this realm,
// its steps (activation, agent actions) run when the host asks, and a
// surface drawn filling the frame when the host shows it.
import '../styles/fonts.css';
import '../styles/theme.css';
import '../styles/app.css';
import '../styles/controls.css';
import '../plugin/sdk/kit/kit.css';
import type { ComponentType } from 'react';
import { createRoot } from 'react-dom/client';
import { installNovraSdk } from '../plugin/sdk';
import { frameCapsEnv, frameSdk, HostRelay } from './frame_sdk';
import { setFrameSchemeAccess } from '../plugin/sdk/caps';
import { checkChipModule, type ChipModule } from '../plugin/chip_module';
import { ChipBoundary } from '../plugin/chip_boundary';
import { chipRoutes } from '../plugin/chip_routes';
import { appBridge, type ActionHandler, type StateReader } from '../engine/app_bridge';
import type { FrameInit, HostToFrame, ModuleShape, ModuleStep, RootLook, Surface, SurfaceProps } from './frame_messages';
import { settingsViewsOf } from '../plugin/chip_settings';
import type { PortBridge } from './port_bridge';

let lookAttributes: string[] = [];
function applyLook(root: RootLook): void {
  const el = document.documentElement;
  for (const name of lookAttributes) el.removeAttribute(name);
  lookAttributes = root.attributes.map(([name]) => name);
  for (const [name, value] of root.attributes) el.setAttribute(name, value);
  el.setAttribute('style', root.style);
  el.classList.add('chip-frame-doc');
  // The host's zoom already scales this frame.
  el.style.removeProperty('zoom');
}

async function evaluate(code: string): Promise<{ default?: unknown }> {
  const url = URL.createObjectURL(new Blob([code], { type: 'text/javascript' }));
  try {
    return (await import(/* @vite-ignore */ url)) as { default?: unknown };
  } finally {
    URL.revokeObjectURL(url);
  }
}

function shapeOf(m: ChipModule): ModuleShape {
  return {
    Detail: !!m.Detail, Tab: !!m.Tab, settingsViews: !!m.settingsViews, Admin: !!m.Admin, Window: !!m.Window,
    Card: !!m.Card, agentActions: typeof m.agentActions === 'function', activate: typeof m.activate === 'function',
    settings: settingsViewsOf(m.settingsViews).map(({ id, title, description }) => ({ id, title, description })),
  };
}

type ViewSurface = Exclude<Surface, 'settings'>;
const VIEWS: Record<ViewSurface, keyof ChipModule> = { detail: 'Detail', tab: 'Tab', admin: 'Admin', window: 'Window', card: 'Card' };

function viewOf(m: ChipModule, surface: Surface, props: SurfaceProps): ComponentType<Record<string, unknown>> | undefined {
  if (surface === 'settings') return settingsViewsOf(m.settingsViews).find((v) => v.id === props.view)?.View;
  return m[VIEWS[surface]] as ComponentType<Record<string, unknown>> | undefined;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : JSON.stringify(e));

export async function runChip(init: FrameInit, bridge: PortBridge, port: MessagePort): Promise<void> {
  const chipId = init.chipId;
  applyLook(init.root);
  setFrameSchemeAccess(init.scheme);
  // The session stays with the host: what needs it is asked of the host,
  // and the second sign-in step is the host's own prompt, whose code never
  // comes here.
  const relay = new HostRelay((m) => bridge.post(m), init.view);
  const env = frameCapsEnv(relay);
  installNovraSdk({ toast: (text) => bridge.post({ kind: 'toast', text }) }, env);
  if (globalThis.NovraSDK) frameSdk(globalThis.NovraSDK, chipId, relay, env.server);

  // The chip's actions and state reader, offered to agents through the
  // host's registry: the host forwards each request here.
  const actions = new Map<string, ActionHandler>();
  let reader: StateReader | null = null;
  const register = (name: string, handler: ActionHandler) => {
    actions.set(name, handler);
    bridge.post({ kind: 'export', what: 'action', name });
    return () => {
      if (actions.get(name) !== handler) return;
      actions.delete(name);
      bridge.post({ kind: 'unexport', what: 'action', name });
    };
  };
  const readState = (r: StateReader) => {
    reader = r;
    bridge.post({ kind: 'export', what: 'state' });
    return () => {
      if (reader !== r) return;
      reader = null;
      bridge.post({ kind: 'unexport', what: 'state' });
    };
  };
  // The SDK's registry in this frame answers no requests itself.
  const registry = appBridge();
  registry.register = (_chip, name, handler) => register(name, handler);
  registry.readState = (_chip, r) => readState(r);

  let module: ChipModule | null = null;
  const run = async (step: ModuleStep): Promise<unknown> => {
    if (!module) throw new Error('the chip has not loaded');
    switch (step.step) {
      case 'activate':
        return module.activate ? await module.activate({ manifest: step.manifest, baseUrl: step.baseUrl }) ?? null : null;
      case 'agentActions':
        return module.agentActions ? await module.agentActions(chipId, { register, readState }) ?? null : null;
      case 'action': {
        const handler = actions.get(step.name);
        if (!handler) throw new Error(`chip "${chipId}" has no action "${step.name}"`);
        return (await handler(step.args)) ?? null;
      }
      case 'state':
        if (!reader) throw new Error(`chip "${chipId}" exposes no state reader`);
        return (await reader(step.key)) ?? null;
    }
  };

  let shown = false;
  const show = (surface: Surface, props: SurfaceProps = {}) => {
    if (shown || !module) return;
    shown = true;
    const View = viewOf(module, surface, props);
    const root = document.getElementById('app')!;
    if (!View) {
      root.innerHTML = '<p class="empty">This chip has no view of its own here.</p>';
      return;
    }
    let reported = 0;
    // A settings view sits among the page's cards: it takes the height of
    // what it draws, not the frame's, which starts at the page's full height.
    const fitted = surface === 'settings';
    const observer = new ResizeObserver(() => {
      const view = root.firstElementChild;
      const height = Math.ceil(fitted && view ? view.getBoundingClientRect().height : root.scrollHeight);
      if (height === reported) return;
      reported = height;
      bridge.post({ kind: 'size', height });
    });
    observer.observe(root);
    createRoot(root).render(
      <div className={`chip-view chip-frame-view${fitted ? ' chip-frame-fitted' : ''}`} data-chip-view={chipId}
        ref={(el) => { if (el && fitted) observer.observe(el); }}>
        <ChipBoundary chipId={chipId}><View {...props} chipId={chipId} manifest={init.manifest} /></ChipBoundary>
      </div>,
    );
  };

  port.onmessage = (e: MessageEvent<HostToFrame>) => {
    const m = e.data;
    if (!m || typeof m !== 'object' || relay.receive(m)) return;
    if (m.kind === 'look') applyLook(m.root);
    else if (m.kind === 'route') chipRoutes.deliver(chipId, m.route);
    else if (m.kind === 'scheme') setFrameSchemeAccess(m.scheme);
    else if (m.kind === 'show') show(m.surface, m.props !== null && typeof m.props === 'object' ? m.props : {});
    else if (m.kind === 'run') {
      run(m).then((value) => bridge.post({ kind: 'done', id: m.id, ok: true, value }),
        (error: unknown) => bridge.post({ kind: 'done', id: m.id, ok: false, error: errorText(error) }));
    } else bridge.receive(m);
  };
  window.addEventListener('novra:open-chip-plugin', (e) => {
    const detail = (e as CustomEvent<{ pluginId?: unknown }>).detail;
    if (typeof detail?.pluginId === 'string') bridge.post({ kind: 'open-chip', pluginId: detail.pluginId });
  });

  try {
    module = checkChipModule((await evaluate(init.code)).default);
    bridge.post({ kind: 'module', shape: shapeOf(module) });
  } catch (failure) {
    console.warn(`[plugins] failed to load ${chipId}`, failure);
    bridge.post({ kind: 'failed', message: errorText(failure),
      ...(failure instanceof Error && failure.stack ? { stack: failure.stack } : {}) });
  }
}
