// The shell bridge as a chip frame has it: every call crosses the frame's
// message channel to the host page, whose end decides it as this chip's.
import type { IpcBridge } from '../engine/ipc';
import type { FrameToHost, HostToFrame } from './frame_messages';

export class PortBridge implements IpcBridge {
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private readonly listeners = new Map<number, (message: { event: string; payload: unknown }) => void>();
  private readonly channels = new Map<number, (message: unknown) => void>();

  constructor(private readonly port: MessagePort) {}

  post(message: FrameToHost): void {
    this.port.postMessage(message);
  }

  // Answers, events and channel messages from the host.
  receive(message: HostToFrame): void {
    switch (message.kind) {
      case 'reply': {
        const waiting = this.pending.get(message.id);
        if (!waiting) return;
        this.pending.delete(message.id);
        if (message.ok) waiting.resolve(message.value);
        else waiting.reject(message.error);
        return;
      }
      case 'event':
        this.listeners.get(message.listenId)?.(message.message);
        return;
      case 'channel':
        this.channels.get(message.channelId)?.(message.message);
        return;
      default:
    }
  }

  invoke(command: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
    const id = this.nextId++;
    // Channels and other objects cross as the JSON the shell would send;
    // bytes cross as they are.
    const binary = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const sent = binary || args === undefined ? args : JSON.parse(JSON.stringify(args)) as unknown;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.post({ kind: 'invoke', id, command, args: sent, ...(options?.headers ? { headers: options.headers } : {}) });
    });
  }

  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void {
    const listenId = this.nextId++;
    this.listeners.set(listenId, handler);
    this.post({ kind: 'listen', listenId, event });
    return () => {
      this.listeners.delete(listenId);
      this.post({ kind: 'unlisten', listenId });
    };
  }

  openChannel(handler: (message: unknown) => void): number {
    const channelId = this.nextId++;
    this.channels.set(channelId, handler);
    this.post({ kind: 'openChannel', channelId });
    return channelId;
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
    this.post({ kind: 'closeChannel', channelId: id });
  }
}
