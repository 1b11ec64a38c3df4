// The one place that touches the shell's script bridge. The window shell
// installs window.__NOVRA_IPC__ in every page (the headless shell too); in a
// plain browser it is absent and the interface runs without an engine.

export interface IpcBridge {
  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string>; beforeEvents?: boolean }): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void;
  openChannel(handler: (message: unknown) => void): number;
  closeChannel(id: number): void;
  // The address under which this page reaches a custom scheme's path.
  schemeUrl?(scheme: string, path: string): string;
  // False where the shell cannot open windows (the headless program).
  windows?: boolean;
}

declare global {
  interface Window {
    __NOVRA_IPC__?: IpcBridge;
  }
}

export function bridge(): IpcBridge | null {
  return typeof window !== 'undefined' && window.__NOVRA_IPC__ ? window.__NOVRA_IPC__ : null;
}

// Whether this page runs inside the desktop shell.
export function hasEngine(): boolean {
  return bridge() !== null;
}

// Whether the shell can open windows: chip windows, pop-outs, window zoom.
export function shellHasWindows(): boolean {
  const b = bridge();
  return b !== null && b.windows !== false;
}

function required(): IpcBridge {
  const b = bridge();
  if (!b) throw new Error('the Novra shell is not available in this page');
  return b;
}

// Calls a named command; `args` is an object sent as JSON, or bytes sent as a
// raw body with `headers`. Rejects with the command's own error value.
export function invokeRaw(command: string, args: unknown = {}, headers?: Record<string, string>): Promise<unknown> {
  try {
    return required().invoke(command, args, headers ? { headers } : {});
  } catch (error) {
    return Promise.reject(error);
  }
}

// Listens to a window event channel; the handler receives the payload.
// Outside the shell nothing is subscribed and the returned stop does nothing.
export function listenRaw(event: string, handler: (payload: unknown) => void): () => void {
  const b = bridge();
  if (!b) return () => {};
  return b.listen(event, (message) => handler(message.payload));
}

// A per-call progress channel, passed among a command's arguments.
export class Channel {
  readonly id: number;
  constructor(onMessage: (message: unknown) => void) {
    this.id = required().openChannel(onMessage);
  }
  close(): void {
    bridge()?.closeChannel(this.id);
  }
  toJSON(): { __novraChannel: number } {
    return { __novraChannel: this.id };
  }
}

// A custom-scheme address ("<scheme>://localhost/<path>") as this page can
// load it: shells that serve schemes under the page's own origin say where.
export function reachableSchemeUrl(url: string): string {
  const m = /^([a-z][a-z0-9+.-]*):\/\/localhost\/(.*)$/i.exec(url);
  const b = bridge();
  if (!m || !b?.schemeUrl) return url;
  return b.schemeUrl(m[1]!, m[2]!);
}
