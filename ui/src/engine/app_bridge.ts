// The app bridge: the program's local MCP endpoint asks the main window to
// run a chip's action or read a chip's state ("appBridgeRequest"), and the
// window answers with app_bridge_reply. Every request gets a reply.
import { api } from './api';
import { errorMessage } from './errors';
import { onEngineEvent, type EngineEvent } from './events';
import { confirmDestructiveAction } from './confirm_action';

export type ActionHandler = (args: unknown) => unknown;
export type StateReader = (key: string | null) => unknown;

export interface AgentActionsRegistration {
  register: (name: string, handler: ActionHandler) => () => void;
  readState: (reader: StateReader) => () => void;
}

// What a loaded chip definition may offer.
export interface ChipDefinition {
  agentActions?: (chipId: string, registration: AgentActionsRegistration) => void | Promise<void>;
}

interface Entry {
  actions: Map<string, ActionHandler>;
  reader: StateReader | null;
}

export interface BridgeDeps {
  reply: (args: { requestId: string; ok: unknown; error: string | null }) => Promise<unknown>;
  findChip: (chipId: string) => ChipDefinition | null | undefined | Promise<ChipDefinition | null | undefined>;
  confirm: (action: string, chipId: string) => Promise<boolean>;
}

export class AppBridge {
  private readonly entries = new Map<string, Entry>();
  private readonly mounted = new Set<string>();
  private readonly deps: BridgeDeps;

  constructor(deps: BridgeDeps) {
    this.deps = deps;
  }

  private entry(chipId: string): Entry {
    let e = this.entries.get(chipId);
    if (!e) {
      e = { actions: new Map(), reader: null };
      this.entries.set(chipId, e);
    }
    return e;
  }

  private dropIfEmpty(chipId: string): void {
    const e = this.entries.get(chipId);
    if (e && e.actions.size === 0 && e.reader === null) this.entries.delete(chipId);
  }

  register(chipId: string, name: string, handler: ActionHandler): () => void {
    this.entry(chipId).actions.set(name, handler);
    return () => {
      const e = this.entries.get(chipId);
      if (e && e.actions.get(name) === handler) e.actions.delete(name);
      this.dropIfEmpty(chipId);
    };
  }

  readState(chipId: string, reader: StateReader): () => void {
    this.entry(chipId).reader = reader;
    return () => {
      const e = this.entries.get(chipId);
      if (e && e.reader === reader) e.reader = null;
      this.dropIfEmpty(chipId);
    };
  }

  // The set of registered chips lives until the installed chips change.
  pluginsChanged(): void {
    this.mounted.clear();
  }

  async ensureMounted(chipId: string): Promise<void> {
    if (this.mounted.has(chipId)) return;
    this.mounted.add(chipId);
    try {
      const def = await this.deps.findChip(chipId);
      if (!def || typeof def.agentActions !== 'function') return;
      await def.agentActions(chipId, {
        register: (name, handler) => this.register(chipId, name, handler),
        readState: (reader) => this.readState(chipId, reader),
      });
    } catch (failure) {
      console.warn(`[agentActions] ${chipId} registration failed:`, failure);
    }
  }

  private async lookup<T>(chipId: string, pick: (e: Entry) => T | null | undefined): Promise<T | null> {
    const first = this.entries.get(chipId);
    const found = first ? pick(first) : null;
    if (found) return found;
    await this.ensureMounted(chipId);
    const again = this.entries.get(chipId);
    return (again ? pick(again) : null) ?? null;
  }

  private async answer(op: string, payload: Record<string, unknown>): Promise<unknown> {
    const chipId = typeof payload.chipId === 'string' ? payload.chipId : '';
    if (op === 'invokeAction') {
      const action = typeof payload.action === 'string' ? payload.action : '';
      const handler = await this.lookup(chipId, (e) => e.actions.get(action));
      if (!handler) throw new Error(`chip "${chipId}" has no action "${action}"`);
      if (payload.destructive === true && !(await this.deps.confirm(action, chipId))) {
        throw new Error('declined by the user');
      }
      const result = await handler(payload.args === undefined ? {} : payload.args);
      return result === undefined ? null : result;
    }
    if (op === 'readState') {
      const reader = await this.lookup(chipId, (e) => e.reader);
      if (!reader) throw new Error(`chip "${chipId}" exposes no state reader`);
      const result = await reader(typeof payload.key === 'string' ? payload.key : null);
      return result === undefined ? null : result;
    }
    throw new Error(`unsupported bridge op "${op}"`);
  }

  async handle(request: { requestId: string; op: string; payload?: unknown }): Promise<void> {
    const payload = (request.payload && typeof request.payload === 'object' ? request.payload : {}) as Record<string, unknown>;
    let ok: unknown = null;
    let error: string | null = null;
    try {
      ok = await this.answer(request.op, payload);
    } catch (failure) {
      error = errorMessage(failure);
      ok = null;
    }
    await this.deps.reply({ requestId: request.requestId, ok, error });
  }

  onEvent(event: EngineEvent): void {
    if (event.type === 'pluginsChanged') this.pluginsChanged();
    else if (event.type === 'appBridgeRequest') void this.handle(event);
  }
}

let pageBridge: AppBridge | null = null;
let findPageChip: BridgeDeps['findChip'] = () => null;

// The page's chip action registry; chips register into it before the
// bridge starts answering requests.
export function appBridge(): AppBridge {
  pageBridge ??= new AppBridge({
    reply: (args) => api.agentMcp.bridgeReply(args),
    findChip: (chipId) => findPageChip(chipId),
    confirm: (action, chipId) => confirmDestructiveAction(action, chipId),
  });
  return pageBridge;
}

// The main window's bridge, installed once at page start.
export function startAppBridge(findChip: BridgeDeps['findChip']): AppBridge {
  findPageChip = findChip;
  const bridge = appBridge();
  void onEngineEvent((event) => bridge.onEvent(event));
  return bridge;
}
