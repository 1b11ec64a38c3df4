// Realtime rooms through the cloud: whiteboard rooms ("wb:") in cloud mode
// join the company's rooms through the program's realtime commands, and
// their traffic arrives on the "cloud-rt" window event.
import { api } from '../engine/api';
import { cloudSession } from '../session/cloud_session';
import { realtimeSocket, type RoomEvent } from './realtime_socket';
import { currentMode } from './mode';

type Listener = (event: RoomEvent) => void;

export class CloudRooms {
  private readonly members = new Map<string, unknown[]>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private subscribed = false;

  receive(payload: unknown): void {
    const e = payload && typeof payload === 'object' ? (payload as Record<string, unknown>) : null;
    if (!e || typeof e.room !== 'string') return;
    const room = e.room;
    const at = Date.now();
    let event: RoomEvent | null = null;
    if (e.type === 'message') event = { type: 'message', room, from: e.from ?? null, data: e.data ?? null, at };
    else if (e.type === 'typing') event = { type: 'typing', room, from: e.from ?? null, typing: e.typing ?? null, at };
    else if (e.type === 'presence') {
      const members = Array.isArray(e.members) ? e.members : [];
      this.members.set(room, members);
      event = { type: 'presence', room, members, at };
    }
    if (!event) return;
    for (const l of Array.from(this.listeners.get(room) ?? [])) l(event);
  }

  async join(room: string): Promise<unknown[]> {
    const org = cloudSession.state.get().activeOrgId;
    if (!org) throw new Error('realtime: no active company');
    if (!this.subscribed) {
      this.subscribed = true;
      void api.cloudRt.onEvent((p) => this.receive(p));
    }
    const answer = await api.cloudRt.join({ org, room });
    const members = Array.isArray(answer) ? answer : Array.isArray((answer as { members?: unknown })?.members)
      ? (answer as { members: unknown[] }).members : [];
    this.members.set(room, members);
    return members;
  }

  leave(room: string): void {
    api.cloudRt.leave({ room }).catch(() => {});
  }

  send(room: string, data: unknown): void {
    api.cloudRt.send({ room, data: data ?? null }).catch(() => {});
  }

  typing(room: string, typing: boolean): void {
    api.cloudRt.send({ room, data: null, typing }).catch(() => {});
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
}

export const cloudRooms = new CloudRooms();

// Whiteboard rooms use the cloud in cloud mode; every other room, and every
// room outside cloud mode, the team server's socket.
export function roomsFor(room: string): CloudRooms | typeof realtimeSocket {
  return room.startsWith('wb:') && currentMode() === 'cloud' ? cloudRooms : realtimeSocket;
}
