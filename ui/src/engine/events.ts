// The program's "engine-event" channel: one JSON payload tagged by `type`.
import { listenRaw } from './ipc';

export const ENGINE_EVENT = 'engine-event';

export type EngineEvent =
  | { type: 'storeChanged'; store: string }
  | { type: 'settingsChanged'; settings: unknown }
  | { type: 'modulesChanged'; state: unknown }
  | { type: 'openSurface'; surface: string }
  | { type: 'pluginsChanged' }
  | { type: 'pluginEvent'; pluginId: string; payload: unknown }
  | { type: 'appBridgeRequest'; requestId: string; op: string; payload?: unknown }
  | { type: 'cloudSessionChanged'; session: unknown }
  | { type: 'taskProgress' }
  | { type: 'error'; message?: string; code?: string; domain?: string };

export type EngineEventHandler = (event: EngineEvent) => void;

export function isEngineEvent(payload: unknown): payload is EngineEvent {
  return payload !== null && typeof payload === 'object' && typeof (payload as { type?: unknown }).type === 'string';
}

// Subscribes to engine events; resolves to the function that ends the
// subscription. Outside the desktop shell nothing is subscribed.
export function onEngineEvent(handler: EngineEventHandler): Promise<() => void> {
  return Promise.resolve(
    listenRaw(ENGINE_EVENT, (payload) => {
      if (isEngineEvent(payload)) handler(payload);
    }),
  );
}

// Calls `handler` for events of one type only.
export function onEngineEventOf<T extends EngineEvent['type']>(
  type: T,
  handler: (event: Extract<EngineEvent, { type: T }>) => void,
): Promise<() => void> {
  return onEngineEvent((event) => {
    if (event.type === type) handler(event as Extract<EngineEvent, { type: T }>);
  });
}
