// The SDK as a chip frame holds it: the same object as the host page's,
// except that whatever needs the person's session is asked of the host page
// over the frame's channel (relay_ops.ts), and what the SDK tells about the
// person and the page comes from the view the host hands over. The frame
// holds no token, no session and none of the host's storage.
import { Observable } from '../session/observable';
import { ServerHttpError } from '../session/team_server';
import { EngineApiError } from '../engine/errors';
import type { ServerClient } from '../server/team_client';
import type { CapsEnv } from '../plugin/sdk/caps';
import type { NovraSdk } from '../plugin/sdk';
import type { HostView } from '../plugin/sdk/host_view';
import { mfaCaps } from '../plugin/sdk/mfa_caps';
import { setGateSource } from '../plugin/sdk/kit/AuthGate';
import { RELAYED_OPS, type RelayedOp, type RelayFailure } from './relay_ops';
import type { FrameToHost, HostToFrame } from './frame_messages';

function rebuilt(f: RelayFailure): Error {
  if (typeof f.status === 'number') return new ServerHttpError(f.status, f.message, f.body);
  if (typeof f.code === 'string') return new EngineApiError(f.code, f.message, f.retryable);
  const e = new Error(f.message);
  e.name = f.name;
  return e;
}

type Listener = () => void;

export class HostRelay {
  private nextId = 1;
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void; callbacks: number[] }>();
  private readonly callbacks = new Map<number, (...args: unknown[]) => void>();
  private readonly rooms = new Map<number, (event: unknown) => void>();
  readonly view: Observable<HostView>;

  constructor(private readonly post: (m: FrameToHost) => void, view: HostView) {
    this.view = new Observable(view);
  }

  private encode(value: unknown, callbacks: number[], depth = 0): unknown {
    if (typeof value === 'function') {
      const id = this.nextId++;
      this.callbacks.set(id, value as (...args: unknown[]) => void);
      callbacks.push(id);
      return { __relayCallback: id };
    }
    if (typeof AbortSignal !== 'undefined' && value instanceof AbortSignal) {
      const signalId = this.nextId++;
      value.addEventListener('abort', () => this.post({ kind: 'relay-abort', signalId }), { once: true });
      return { __relaySignal: signalId };
    }
    if (depth > 0 || value === null || typeof value !== 'object' || Array.isArray(value) || ArrayBuffer.isView(value)
      || value instanceof ArrayBuffer || value instanceof Blob) return value;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value as Record<string, unknown>)) out[k] = this.encode(v, callbacks, depth + 1);
    return out;
  }

  call(op: RelayedOp, ...args: unknown[]): Promise<unknown> {
    const id = this.nextId++;
    const callbacks: number[] = [];
    const sent = args.map((a) => this.encode(a, callbacks));
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, callbacks });
      try {
        this.post({ kind: 'relay', id, op, args: sent });
      } catch (failure) {
        this.pending.delete(id);
        reject(failure instanceof Error ? failure : new Error(String(failure)));
      }
    });
  }

  onRoom(room: string, listener: (event: unknown) => void): () => void {
    const listenId = this.nextId++;
    this.rooms.set(listenId, listener);
    this.post({ kind: 'room-on', listenId, room });
    return () => {
      this.rooms.delete(listenId);
      this.post({ kind: 'room-off', listenId });
    };
  }

  // Answers whether the message was the relay's.
  receive(m: HostToFrame): boolean {
    switch (m.kind) {
      case 'relayed': {
        const waiting = this.pending.get(m.id);
        if (!waiting) return true;
        this.pending.delete(m.id);
        for (const c of waiting.callbacks) this.callbacks.delete(c);
        if (m.ok) waiting.resolve(m.value);
        else waiting.reject(rebuilt(m.error));
        return true;
      }
      case 'relay-callback':
        this.callbacks.get(m.callbackId)?.(...(Array.isArray(m.args) ? m.args : []));
        return true;
      case 'room':
        this.rooms.get(m.listenId)?.(m.event);
        return true;
      case 'view':
        if (JSON.stringify(m.view) !== JSON.stringify(this.view.get())) this.view.set(m.view);
        return true;
      default:
        return false;
    }
  }
}

// The team-server client's operations the SDK offers chips, each asked of
// the host; no other member exists here.
export function relayedServer(relay: HostRelay): ServerClient {
  const out: Record<string, Record<string, (...args: unknown[]) => Promise<unknown>>> = {};
  for (const op of Object.keys(RELAYED_OPS) as RelayedOp[]) {
    if (!op.startsWith('server.')) continue;
    const [, group, name] = op.split('.') as [string, string, string];
    (out[group] ??= {})[name] = (...args: unknown[]) => relay.call(op, ...args);
  }
  return out as unknown as ServerClient;
}

export function frameCapsEnv(relay: HostRelay): CapsEnv {
  return {
    server: relayedServer(relay),
    cloudOrg: () => relay.view.get().cloudOrgId,
    ingestOffered: () => relay.view.get().ingestOffered,
  };
}

// Calls `listener` each time `test` turns true on a change of the view.
function onRise(relay: HostRelay, test: (v: HostView) => boolean, listener: Listener): () => void {
  let was = test(relay.view.get());
  return relay.view.subscribe(() => {
    const now = test(relay.view.get());
    if (now && !was) listener();
    was = now;
  });
}

// Replaces the members of the SDK that read the person's session with
// ones that read the host's view or ask the host.
export function frameSdk(sdk: NovraSdk, chipId: string, relay: HostRelay, server: ServerClient): void {
  const view = () => relay.view.get();
  const own = (asked: string) => {
    if (asked !== chipId) throw new Error(`chip \`${chipId}\` may not act for chip \`${asked}\``);
  };
  const roleSignature = () => JSON.stringify([view().role, view().roles]);
  Object.assign(sdk, {
    server,
    isLoggedIn: () => view().teamSignedIn,
    hasDataServer: () => view().mode !== 'none',
    onDataServer: (listener: Listener) => {
      const a = onRise(relay, (v) => v.teamSignedIn, listener);
      const b = onRise(relay, (v) => v.mode !== 'none', listener);
      return () => {
        a();
        b();
      };
    },
    dataServerId: () => view().dataServerId,
    currentRole: () => view().role,
    currentUser: () => view().user,
    onLogin: (listener: Listener) => onRise(relay, (v) => v.teamSignedIn, listener),
    onLogout: (listener: Listener) => onRise(relay, (v) => !v.teamSignedIn, listener),
    onRoleChange: (listener: Listener) => {
      let was = roleSignature();
      return relay.view.subscribe(() => {
        const now = roleSignature();
        if (now !== was) {
          was = now;
          listener();
        }
      });
    },
    isNovraAdmin: () => view().role === 'admin',
    currentFunctions: () => [...view().roles.functions],
    hasFunction: (name: string) => view().roles.functions.includes(name),
    teamLeadScope: () => ({ teams: [...view().roles.teamLeadOf.teams], subTeams: [...view().roles.teamLeadOf.subTeams] }),
    isLeadership: () => view().roles.isLeadership,
    serverUrl: () => view().serverUrl,
  });
  setGateSource({
    subscribe: (listener) => relay.view.subscribe(listener),
    teamSignedIn: () => view().teamSignedIn,
    hasData: () => view().mode !== 'none',
    storage: (chip) => (chip === chipId ? view().storage.status
      : { state: 'none', companyName: null, url: null, lastSeenAt: null, canSetUp: false }),
    probe: () => void relay.call('storage.refresh', chipId).catch(() => {}),
    openSettings: () => void relay.call('gate.openSettings').catch(() => {}),
    connect: null,
  });
  const caps = sdk.caps;
  const presence = new Map<string, unknown[]>();
  Object.assign(caps.notify, { send: (chip: string, request: unknown) => relay.call('notify.send', chip, request) });
  Object.assign(caps, {
    realtime: {
      join: async (room: string) => {
        const members = await relay.call('realtime.join', room);
        presence.set(room, Array.isArray(members) ? members : []);
        return members;
      },
      leave: (room: string) => void relay.call('realtime.leave', room).catch(() => {}),
      send: (room: string, data: unknown) => void relay.call('realtime.send', room, data).catch(() => {}),
      typing: (room: string, typing: boolean) => void relay.call('realtime.typing', room, typing).catch(() => {}),
      presence: (room: string) => presence.get(room) ?? [],
      on: (room: string, listener: (e: unknown) => void) => relay.onRoom(room, (event) => {
        const e = event as { type?: unknown; members?: unknown } | null;
        if (e?.type === 'presence' && Array.isArray(e.members)) presence.set(room, e.members);
        listener(event);
      }),
    },
    storage: {
      serverId: (chip: string) => {
        own(chip);
        return view().storage.serverId;
      },
      status: (chip: string) => {
        own(chip);
        return { ...view().storage.status };
      },
      refresh: (chip: string) => relay.call('storage.refresh', chip),
      onChange: (_chip: string, listener: () => void) => relay.view.subscribe(listener),
    },
    usage: { count: (chip: string, name: string, amount = 1) => void relay.call('usage.count', chip, name, amount).catch(() => {}) },
    company: {
      letterhead: () => relay.call('company.letterhead'),
      openLetterheadSettings: () => {
        void relay.call('company.openLetterheadSettings').catch(() => {});
        return true as const;
      },
    },
    mfa: mfaCaps({
      verify: (input) => relay.call('server.mfa.verify', input) as ReturnType<ServerClient['mfa']['verify']>,
      status: () => relay.call('server.mfa.status'),
      summary: () => view().roles.mfa,
      ask: () => Promise.resolve(null),
      stepUp: async () => (await relay.call('mfa.stepUp')) === true,
      openSecurity: () => {
        void relay.call('mfa.openSecurity').catch(() => {});
        return true;
      },
    }),
  });
}
