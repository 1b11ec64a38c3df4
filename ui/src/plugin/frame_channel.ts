// What a chip frame's channel lets through, in one place: the host end asks
// these before it forwards anything. A frame is a chip and nothing more: it
// may call the chip commands of the program's own table (stamped as its
// chip, so the program decides them as that chip's), the shell's operations
// (stamped too, so the shell decides them as a chip window's), and hears
// only the events addressed to its chip.
import { CHIP_COMMANDS, COMMAND_TABLE, type CommandName } from '../engine/commands.gen';
import type { EngineEvent } from '../engine/events';
import { PREF_CHANGED } from '../storage/synced_prefs';

export const CHIP_FRAME_HEADER = 'x-novra-chip-frame';
const SHELL_OPERATION = 'plugin:';

const chipCommands: ReadonlySet<string> = new Set(CHIP_COMMANDS);

// The event family's listeners are the host's: a frame's events go through
// the host's own filter (below), never through a listener of the frame's.
const HOST_ONLY_OPERATIONS: ReadonlySet<string> = new Set(['plugin:event|listen', 'plugin:event|unlisten']);

// The refusals as the program and the shell word them for a chip window.
export function chipPageRefusal(command: string): { code: string; message: string } {
  return { code: 'permissionDenied', message: `command \`${command}\` is not available to chip pages` };
}
export function aclRefusal(command: string): string {
  return `Command ${command} not allowed by ACL`;
}

// What a frame may not send as an event: a changed preference is the main
// page's to announce (every window applies it, the theme among them).
const EMIT_OPERATIONS: ReadonlySet<string> = new Set(['plugin:event|emit', 'plugin:event|emit_to']);
const MAIN_PAGE_EVENTS: ReadonlySet<string> = new Set([PREF_CHANGED]);

// Why a frame's call is not forwarded, or null when it goes on.
export function frameCallRefusal(command: string, args?: unknown): unknown {
  if (command.startsWith(SHELL_OPERATION)) {
    if (HOST_ONLY_OPERATIONS.has(command)) return aclRefusal(command);
    if (EMIT_OPERATIONS.has(command)) {
      const event = args !== null && typeof args === 'object' ? (args as { event?: unknown }).event : undefined;
      if (typeof event === 'string' && MAIN_PAGE_EVENTS.has(event)) return aclRefusal(command);
    }
    return null;
  }
  return chipCommands.has(command) ? null : chipPageRefusal(command);
}

// The headers a frame's call carries: those its command reads (none for
// most; never one the table does not name for it) and the host's stamp.
export function frameHeaders(chipId: string, command: string, asked: Record<string, string> | undefined): Record<string, string> {
  const headers: Record<string, string> = {};
  const row = Object.hasOwn(COMMAND_TABLE, command) ? COMMAND_TABLE[command as CommandName] : null;
  const named = new Set(row?.headers ?? []);
  for (const [k, v] of Object.entries(asked ?? {})) {
    const key = k.toLowerCase();
    if (named.has(key) && key !== CHIP_FRAME_HEADER) headers[key] = String(v);
  }
  headers[CHIP_FRAME_HEADER] = chipId;
  return headers;
}

export const ENGINE_EVENT_CHANNEL = 'engine-event';
// The web view's file drops, heard by a chip while its frame is shown.
export const DRAG_DROP_CHANNEL = 'drag-drop';

// Whether a frame subscribes to an event channel at all.
export function frameMayListen(event: string): boolean {
  return event === ENGINE_EVENT_CHANNEL || event === DRAG_DROP_CHANNEL;
}

// Whether one message of a channel the frame listens to reaches it: its
// chip's own events (its bus deliveries and schedule firings) and agent
// requests for its own actions; of the drops, those made while it shows.
export function frameHears(chipId: string, event: string, payload: unknown, shown: boolean): boolean {
  if (event === DRAG_DROP_CHANNEL) return shown;
  if (event !== ENGINE_EVENT_CHANNEL || payload === null || typeof payload !== 'object') return false;
  const e = payload as Partial<EngineEvent> & Record<string, unknown>;
  if (e.type === 'pluginEvent') return e.pluginId === chipId;
  if (e.type === 'appBridgeRequest') {
    const asked = e.payload && typeof e.payload === 'object' ? (e.payload as { chipId?: unknown }).chipId : undefined;
    return asked === chipId;
  }
  return false;
}
