// The team server's realtime socket: rooms joined over one WebSocket per
// page, re-joined after every reconnect, with messages queued while closed.
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { readTeamSession, serverUrl } from '../session/team_server';
import { vpnBlockReason } from './vpn_gate';

export type RoomEvent = Record<string, unknown> & { type: string; room: string };
type Listener = (event: RoomEvent) => void;

const RECONNECT_MS = 2000;

export function socketUrl(base: string, token: string | null): string {
  return `${base.replace(/^http/i, 'ws')}/v1/realtime/ws${token ? `?token=${encodeURIComponent(token)}` : ''}`;
}

export class RealtimeSocket {
  private socket: WebSocket | null = null;
  private readonly joined = new Set<string>();
  private readonly members = new Map<string, unknown[]>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly pending = new Map<string, { resolve: (m: unknown[]) => void; reject: (e: Error) => void }[]>();
  private queue: string[] = [];
  private closed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  connected(): boolean {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  private connect(): void {
    if (typeof WebSocket === 'undefined' || this.socket || this.closed) return;
    if (!readTeamSession().signedIn || vpnBlockReason()) return;
    const ws = new WebSocket(socketUrl(serverUrl(), readKey(KEYS.serverToken)));
    this.socket = ws;
    ws.onopen = () => {
      for (const room of this.joined) ws.send(JSON.stringify({ type: 'join', room }));
      const queued = this.queue;
      this.queue = [];
      for (const text of queued) ws.send(text);
    };
    ws.onmessage = (m) => this.receive(m.data);
    ws.onerror = () => ws.close();
    ws.onclose = () => {
      if (this.socket === ws) this.socket = null;
      if (this.closed) return;
      const wanted = this.joined.size > 0 || [...this.listeners.values()].some((s) => s.size > 0) || this.pending.size > 0;
      if (wanted && !this.timer) {
        this.timer = setTimeout(() => {
          this.timer = null;
          this.connect();
        }, RECONNECT_MS);
      }
    };
  }

  private tell(room: string, event: RoomEvent): void {
    for (const l of Array.from(this.listeners.get(room) ?? [])) l(event);
  }

  private receive(data: unknown): void {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(String(data)) as Record<string, unknown>;
    } catch {
      return;
    }
    const room = typeof m.room === 'string' ? m.room : '';
    switch (m.type) {
      case 'joined': {
        const members = Array.isArray(m.members) ? m.members : [];
        this.members.set(room, members);
        this.joined.add(room);
        for (const p of this.pending.get(room) ?? []) p.resolve(members);
        this.pending.delete(room);
        this.tell(room, { type: 'presence', room, members, at: Date.now() });
        break;
      }
      case 'denied':
        for (const p of this.pending.get(room) ?? []) p.reject(new Error(String(m.reason ?? 'denied')));
        this.pending.delete(room);
        break;
      case 'presence':
        this.members.set(room, Array.isArray(m.members) ? m.members : []);
        this.tell(room, m as RoomEvent);
        break;
      case 'message':
      case 'typing':
        this.tell(room, m as RoomEvent);
        break;
      case 'error':
        console.error('[realtime]', m);
        break;
      default:
        break;
    }
  }

  private sendOrQueue(message: unknown): void {
    const text = JSON.stringify(message);
    if (this.connected()) this.socket!.send(text);
    else {
      this.queue.push(text);
      this.connect();
    }
  }

  join(room: string): Promise<unknown[]> {
    if (!readTeamSession().signedIn) return Promise.reject(new Error('not signed in'));
    this.closed = false;
    const answer = new Promise<unknown[]>((resolve, reject) => {
      const list = this.pending.get(room) ?? [];
      list.push({ resolve, reject });
      this.pending.set(room, list);
    });
    this.connect();
    if (this.connected()) this.socket!.send(JSON.stringify({ type: 'join', room }));
    else this.queue.push(JSON.stringify({ type: 'join', room }));
    return answer;
  }

  leave(room: string): void {
    this.joined.delete(room);
    this.sendOrQueue({ type: 'leave', room });
  }

  send(room: string, data: unknown): void {
    this.sendOrQueue({ type: 'send', room, data });
  }

  typing(room: string, typing: boolean): void {
    this.sendOrQueue({ type: 'typing', room, typing });
  }

  presence(room: string): unknown[] {
    return this.members.get(room) ?? [];
  }

  on(room: string, listener: Listener): () => void {
    const set = this.listeners.get(room) ?? new Set<Listener>();
    set.add(listener);
    this.listeners.set(room, set);
    return () => set.delete(listener);
  }

  close(): void {
    this.closed = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.joined.clear();
    this.listeners.clear();
    for (const list of this.pending.values()) for (const p of list) p.reject(new Error('closed'));
    this.pending.clear();
    this.queue = [];
    this.socket?.close();
    this.socket = null;
  }
}

export const realtimeSocket = new RealtimeSocket();
