// The host page's side of the SDK operations a chip frame relays: each is
// made here, with the person's session, for the frame's chip only. The
// session's tokens and a step-up's code stay in this page.
import { server as teamServer } from '../server/team_client';
import { roomsFor } from '../server/cloud_rooms';
import { usageMeter } from '../usage/usage_service';
import { openCore } from '../shell/open_core';
import { notifySend, type NotifyRequest } from './sdk/notify';
import { storageOps } from './sdk/storage_status';
import { company } from './sdk/company';
import { verifyWithAsk } from './sdk/mfa_caps';
import { askStepUp } from './sdk/step_up';
import { isRelayedOp, RELAYED_OPS, relayFailure, type RelayedOp } from '../chip_frame/relay_ops';
import type { HostToFrame } from '../chip_frame/frame_messages';

type Op = (...args: unknown[]) => unknown;

function serverOp(op: RelayedOp): Op {
  const [, group, name] = op.split('.') as [string, string, string];
  const area = (teamServer as unknown as Record<string, Record<string, unknown>>)[group];
  const fn = area?.[name];
  if (typeof fn !== 'function') throw new Error(`the team-server client has no ${group}.${name}`);
  return (...args) => (fn as Op).apply(area, args);
}

function hostOp(op: RelayedOp, chipName: string): Op {
  if (op.startsWith('server.')) return serverOp(op);
  switch (op) {
    case 'notify.send': return (chipId, request) => notifySend(String(chipId), request as NotifyRequest);
    case 'realtime.join': return (room) => roomsFor(String(room)).join(String(room));
    case 'realtime.leave': return (room) => roomsFor(String(room)).leave(String(room));
    case 'realtime.send': return (room, data) => roomsFor(String(room)).send(String(room), data);
    case 'realtime.typing': return (room, typing) => roomsFor(String(room)).typing(String(room), typing === true);
    case 'usage.count': return (chipId, name, amount) =>
      usageMeter.add(String(chipId), String(name), typeof amount === 'number' ? amount : 1);
    case 'storage.refresh': return (chipId) => storageOps.refresh(String(chipId));
    case 'gate.openSettings': return () => {
      openCore('settings', 'account');
      return true;
    };
    case 'company.letterhead': return () => company.letterhead();
    case 'company.openLetterheadSettings': return () => company.openLetterheadSettings();
    case 'mfa.openSecurity': return () => {
      openCore('profile', 'security');
      return true;
    };
    case 'mfa.stepUp': return () => verifyWithAsk({ ask: askStepUp, verify: (input) => teamServer.mfa.verify(input) }, chipName);
    default: throw new Error(`no host operation ${op}`);
  }
}

export class FrameRelay {
  private readonly rooms = new Map<number, () => void>();
  private readonly signals = new Map<number, AbortController>();

  constructor(private readonly chipId: string, private readonly chipName: string, private readonly post: (m: HostToFrame) => void) {}

  // A listener or signal in the arguments, at the top or one level down,
  // stands for the frame's own.
  private decode(value: unknown, depth = 0): unknown {
    if (value === null || typeof value !== 'object' || ArrayBuffer.isView(value) || value instanceof ArrayBuffer || value instanceof Blob) return value;
    const record = value as Record<string, unknown>;
    if (typeof record.__relayCallback === 'number') {
      const callbackId = record.__relayCallback;
      return (...args: unknown[]) => {
        try {
          this.post({ kind: 'relay-callback', callbackId, args: structuredClone(args) });
        } catch {
          // a value that cannot cross is not told
        }
      };
    }
    if (typeof record.__relaySignal === 'number') {
      const control = new AbortController();
      this.signals.set(record.__relaySignal, control);
      return control.signal;
    }
    if (depth > 0 || Array.isArray(value)) return value;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(record)) out[k] = this.decode(v, depth + 1);
    return out;
  }

  private refusal(op: unknown, args: unknown[]): string | null {
    if (!isRelayedOp(op)) return `the SDK offers chips no ${String(op)}`;
    // The papers chip's own routes are that chip's alone.
    if (op === 'server.papers.call' && this.chipId !== 'papers') return `the SDK offers chip \`${this.chipId}\` no ${op}`;
    const at = RELAYED_OPS[op];
    if (at !== null && args[at] !== this.chipId) return `chip \`${this.chipId}\` may not act for chip \`${String(args[at])}\``;
    return null;
  }

  run(id: number, op: unknown, args: unknown): void {
    const list = Array.isArray(args) ? args : [];
    const refused = this.refusal(op, list);
    const answer = refused !== null
      ? Promise.reject(new Error(refused))
      : Promise.resolve().then(() => hostOp(op as RelayedOp, this.chipName)(...list.map((a) => this.decode(a))));
    answer.then((value) => {
      try {
        this.post({ kind: 'relayed', id, ok: true, value: value === undefined ? undefined : structuredClone(value) });
      } catch (failure) {
        this.post({ kind: 'relayed', id, ok: false, error: relayFailure(failure) });
      }
    }, (error: unknown) => this.post({ kind: 'relayed', id, ok: false, error: relayFailure(error) }));
  }

  abort(signalId: number): void {
    this.signals.get(signalId)?.abort();
    this.signals.delete(signalId);
  }

  roomOn(listenId: number, room: string): void {
    if (this.rooms.has(listenId) || typeof room !== 'string') return;
    this.rooms.set(listenId, roomsFor(room).on(room, (event) => {
      try {
        this.post({ kind: 'room', listenId, event: structuredClone(event) });
      } catch {
        // an event that cannot cross is not told
      }
    }));
  }

  roomOff(listenId: number): void {
    this.rooms.get(listenId)?.();
    this.rooms.delete(listenId);
  }

  close(): void {
    for (const stop of this.rooms.values()) stop();
    this.rooms.clear();
    for (const control of this.signals.values()) control.abort();
    this.signals.clear();
  }
}
