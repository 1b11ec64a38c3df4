import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RealtimeSocket } from '../../src/server/realtime_socket';

class FakeSocket {
  static OPEN = 1;
  static made: FakeSocket[] = [];
  readyState = 0;
  sent: unknown[] = [];
  url: string;
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeSocket.made.push(this);
  }
  send(text: string) { this.sent.push(JSON.parse(text)); }
  open() { this.readyState = 1; this.onopen?.(); }
  receive(m: unknown) { this.onmessage?.({ data: JSON.stringify(m) }); }
  close() { this.readyState = 3; this.onclose?.(); }
}

beforeEach(() => {
  vi.useFakeTimers();
  FakeSocket.made = [];
  vi.stubGlobal('WebSocket', FakeSocket);
  localStorage.setItem('novra.server.url', 'http://team.test');
  localStorage.setItem('novra.server.token', 't k');
  localStorage.setItem('novra.server.keep', '1');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  localStorage.clear();
});

describe('the team server realtime socket', () => {
  it('joins rooms once open, tells listeners of presence, and rejoins after a reconnect', async () => {
    const rt = new RealtimeSocket();
    const seen: unknown[] = [];
    rt.on('board', (e) => seen.push(e.type));
    const joined = rt.join('board');
    const ws = FakeSocket.made[0]!;
    expect(ws.url).toBe('ws://team.test/v1/realtime/ws?token=t%20k');
    ws.open();
    expect(ws.sent).toEqual([{ type: 'join', room: 'board' }]);
    ws.receive({ type: 'joined', room: 'board', members: ['ana'] });
    await expect(joined).resolves.toEqual(['ana']);
    rt.send('board', { x: 1 });
    ws.receive({ type: 'message', room: 'board', data: { x: 1 } });
    expect(seen).toEqual(['presence', 'message']);
    ws.close();
    await vi.advanceTimersByTimeAsync(2000);
    const again = FakeSocket.made[1]!;
    again.open();
    expect(again.sent).toEqual([{ type: 'join', room: 'board' }]);
    rt.close();
    await vi.advanceTimersByTimeAsync(5000);
    expect(FakeSocket.made).toHaveLength(2);
  });

  it('rejects a denied join with the reason and refuses to join without a session', async () => {
    const rt = new RealtimeSocket();
    const denied = rt.join('secret');
    FakeSocket.made[0]!.open();
    FakeSocket.made[0]!.receive({ type: 'denied', room: 'secret', reason: 'not a member' });
    await expect(denied).rejects.toThrow('not a member');
    localStorage.removeItem('novra.server.token');
    await expect(new RealtimeSocket().join('x')).rejects.toThrow('not signed in');
  });
});

describe('whiteboard rooms in cloud mode', () => {
  it('go through the cloud, and its events reach the room\u2019s listeners', async () => {
    const { cloudSession, SIGNED_OUT } = await import('../../src/session/cloud_session');
    const { CloudRooms, roomsFor } = await import('../../src/server/cloud_rooms');
    const { realtimeSocket } = await import('../../src/server/realtime_socket');
    localStorage.removeItem('novra.server.token');
    cloudSession.state.set({ ...SIGNED_OUT, status: 'signedIn', userId: 'u', activeOrgId: 'org-1' });
    expect(roomsFor('wb:board')).not.toBe(realtimeSocket);
    expect(roomsFor('chat')).toBe(realtimeSocket);
    const rooms = new CloudRooms();
    const seen: unknown[] = [];
    rooms.on('wb:board', (e) => seen.push({ ...e, at: 0 }));
    rooms.receive({ type: 'presence', room: 'wb:board', members: ['a', 'b'] });
    rooms.receive({ type: 'message', room: 'wb:board', from: 'a', data: { t: 'ptr' } });
    rooms.receive({ type: 'message', room: 'wb:other', from: 'a' });
    expect(seen).toEqual([
      { type: 'presence', room: 'wb:board', members: ['a', 'b'], at: 0 },
      { type: 'message', room: 'wb:board', from: 'a', data: { t: 'ptr' }, at: 0 },
    ]);
    expect(rooms.presence('wb:board')).toEqual(['a', 'b']);
    cloudSession.state.set({ ...SIGNED_OUT });
    await expect(rooms.join('wb:board')).rejects.toThrow('realtime: no active company');
  });
});
