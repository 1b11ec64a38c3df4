// A stand-in for the shell's script bridge: answers commands from a table of
// handlers, records every call, and delivers events on demand. Every call is
// first checked against the program's command table, as the program would
// read it; a call the program would refuse fails the test that made it,
// whatever the handler answers.
import { afterEach } from 'vitest';
import type { IpcBridge } from '../src/engine/ipc';
import { contractFault, isTableCommand } from './command_contract';

const faults: string[] = [];
afterEach(() => {
  const found = faults.splice(0);
  if (found.length > 0) throw new Error(`calls the program would refuse:\n${found.join('\n')}`);
});

export interface RecordedCall {
  command: string;
  args: unknown;
  headers: Record<string, string> | undefined;
}

export type Handler = (args: unknown, headers?: Record<string, string>) => unknown;

export class FakeBridge implements IpcBridge {
  calls: RecordedCall[] = [];
  handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>();
  private channels = new Map<number, (m: unknown) => void>();
  private nextChannel = 1;

  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
  }

  async invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
    // A JSON round trip, as the real channel does (channels serialise too).
    const sent = args instanceof Uint8Array ? args : JSON.parse(JSON.stringify(args ?? {}));
    this.calls.push({ command, args: sent, headers: options?.headers });
    // The shell's own operations are not commands of the table.
    const h = this.handlers.get(command);
    const fault = command.startsWith('plugin:') ? null : contractFault(command, sent);
    // A name the table lacks and no handler answers is the page meeting an
    // older program: answered as the program would, not a fault of the call.
    if (fault && (h || isTableCommand(command))) faults.push(fault);
    if (fault) throw fault;
    if (!h) throw `Command ${command} not found`;
    return h(sent, options?.headers);
  }

  listen(event: string, handler: (m: { event: string; payload: unknown }) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  openChannel(handler: (m: unknown) => void): number {
    const id = this.nextChannel++;
    this.channels.set(id, handler);
    return id;
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
  }

  emit(event: string, payload: unknown): void {
    for (const h of Array.from(this.listeners.get(event) ?? [])) h({ event, payload });
  }

  channelMessage(id: number, message: unknown): void {
    this.channels.get(id)?.(message);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  openChannels(): number {
    return this.channels.size;
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }
}

export function installBridge(): FakeBridge {
  const b = new FakeBridge();
  Object.defineProperty(window, '__NOVRA_IPC__', { value: b, configurable: true, writable: true });
  return b;
}

export function removeBridge(): void {
  Object.defineProperty(window, '__NOVRA_IPC__', { value: undefined, configurable: true, writable: true });
}

// Lets pending promise callbacks run.
export const settle = () => new Promise((r) => setTimeout(r, 0));

// A promise resolved from outside, for answers that arrive out of order.
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
