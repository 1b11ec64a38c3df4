// The messages of a chip frame's channel. The host end knows the frame's chip
// from the channel it made for that frame; no message names a chip.
import type { HostView } from '../plugin/sdk/host_view';
import type { RelayFailure } from './relay_ops';

export interface FrameInit {
  kind: 'init';
  chipId: string;
  manifest: Record<string, unknown>;
  version: string;
  // The chip's UI module as text: the frame evaluates it in its own realm.
  code: string;
  // Whether the host page runs inside the desktop shell.
  engine: boolean;
  // The chip's own storage as the host keeps it (never the host's).
  storage: [string, string][];
  root: RootLook;
  scheme: FrameSchemeAccess;
  view: HostView;
}

// How the frame's page reaches the chip scheme: its address as the host
// page reaches it, and the key that opens the chip's bound folders to this
// frame (none when the program gave none).
export interface FrameSchemeAccess {
  base: string;
  fileKey: string | null;
}

// The host's document root as far as the chip's look follows it.
export interface RootLook {
  attributes: [string, string][];
  style: string;
}

// Which members the chip's module offers, and of its settings views the
// id, title and description of each.
export interface ModuleShape {
  Detail: boolean;
  Tab: boolean;
  settingsViews: boolean;
  settings?: { id: string; title: string; description: string }[];
  Admin: boolean;
  Window: boolean;
  Card: boolean;
  agentActions: boolean;
  activate: boolean;
}

export type Surface = 'detail' | 'tab' | 'admin' | 'window' | 'card' | 'settings';

// What a shown view is given beside the chip's id and manifest: a window's
// surface name and parameters, a settings view's id. Plain data only.
export type SurfaceProps = Record<string, unknown>;

// Steps the host asks of the chip's module, each answered by `done`.
export type ModuleStep =
  | { step: 'activate'; manifest: unknown; baseUrl: string }
  | { step: 'agentActions' }
  | { step: 'action'; name: string; args: unknown }
  | { step: 'state'; key: string | null };

export type HostToFrame =
  | FrameInit
  | { kind: 'look'; root: RootLook }
  | { kind: 'route'; route: string }
  | { kind: 'view'; view: HostView }
  // The frame's key changed: given once its chip is switched on, gone once it is switched off.
  | { kind: 'scheme'; scheme: FrameSchemeAccess }
  | { kind: 'relayed'; id: number; ok: true; value: unknown }
  | { kind: 'relayed'; id: number; ok: false; error: RelayFailure }
  | { kind: 'relay-callback'; callbackId: number; args: unknown[] }
  | { kind: 'room'; listenId: number; event: unknown }
  | { kind: 'show'; surface: Surface; props?: SurfaceProps }
  | ({ kind: 'run'; id: number } & ModuleStep)
  | { kind: 'reply'; id: number; ok: true; value: unknown }
  | { kind: 'reply'; id: number; ok: false; error: unknown }
  | { kind: 'event'; listenId: number; message: { event: string; payload: unknown } }
  | { kind: 'channel'; channelId: number; message: unknown };

export type FrameToHost =
  | { kind: 'invoke'; id: number; command: string; args: unknown; headers?: Record<string, string> }
  | { kind: 'listen'; listenId: number; event: string }
  | { kind: 'unlisten'; listenId: number }
  | { kind: 'openChannel'; channelId: number }
  | { kind: 'closeChannel'; channelId: number }
  | { kind: 'toast'; text: string }
  | { kind: 'open-chip'; pluginId: string }
  | { kind: 'export'; what: 'action'; name: string }
  | { kind: 'export'; what: 'state' }
  | { kind: 'unexport'; what: 'action'; name: string }
  | { kind: 'unexport'; what: 'state' }
  | { kind: 'module'; shape: ModuleShape }
  // The height the chip's view takes, so that the page lays it out in its
  // own flow (and scrolls it) as it would any view of its own.
  | { kind: 'size'; height: number }
  // An SDK operation the host makes with the session (relay_ops.ts).
  | { kind: 'relay'; id: number; op: string; args: unknown[] }
  | { kind: 'relay-abort'; signalId: number }
  | { kind: 'room-on'; listenId: number; room: string }
  | { kind: 'room-off'; listenId: number }
  // The chip's storage after a change, for the host to keep.
  | { kind: 'storage'; items: [string, string][] }
  | { kind: 'done'; id: number; ok: true; value: unknown }
  | { kind: 'done'; id: number; ok: false; error: string }
  | { kind: 'failed'; message: string; stack?: string };

// The frame's first word to the page, once it listens; the page answers on
// the window with the hello, which carries the frame's end of the channel.
export const FRAME_READY = 'novra-chip-frame-ready';
export const FRAME_HELLO = 'novra-chip-frame';
