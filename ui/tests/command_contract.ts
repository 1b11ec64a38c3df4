// Checks a call as the program's command table reads it (the generated
// table, not a restatement of it): the command exists, every required key is
// there, no key is one the command does not read, and each value is of the
// declared kind. Answers the program's refusal text, or null.
import { COMMAND_TABLE, type ArgRow, type CommandName } from '../src/engine/commands.gen';

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const isCount = (v: unknown) => typeof v === 'number' && Number.isInteger(v) && v >= 0;

function kindFits(arg: ArgRow, v: unknown): boolean {
  switch (arg.kind) {
    case 'text': return typeof v === 'string';
    case 'bool': return typeof v === 'boolean';
    case 'number': return isCount(v);
    case 'texts': return Array.isArray(v) && v.every((e) => typeof e === 'string');
    case 'records': return Array.isArray(v);
    case 'bytes': return Array.isArray(v) && v.every((e) => isCount(e) && (e as number) <= 255);
    case 'object': return isRecord(v);
    case 'json': return true;
    case 'channel': return isRecord(v) && isCount(v.__novraChannel);
  }
}

export function isTableCommand(command: string): command is CommandName {
  return Object.prototype.hasOwnProperty.call(COMMAND_TABLE, command);
}

export function contractFault(command: string, sent: unknown): string | null {
  if (!isTableCommand(command)) return `Command ${command} not found`;
  const row = COMMAND_TABLE[command];
  if (row.rawBody) return sent instanceof Uint8Array ? null : `command ${command} takes a raw body`;
  if (row.args.length === 0) return null;
  const invalid = (key: string, why: string) => `invalid args \`${key}\` for command \`${command}\`: ${why}`;
  if (!isRecord(sent)) return invalid(row.args[0]!.key, `command ${command} expected a value for key ${row.args[0]!.key}`);
  for (const key of Object.keys(sent)) {
    if (!row.args.some((a) => a.key === key)) return invalid(key, `command ${command} reads no key ${key}`);
  }
  for (const arg of row.args) {
    const has = Object.prototype.hasOwnProperty.call(sent, arg.key);
    const v = sent[arg.key];
    if (!has || v === undefined) {
      if (arg.optional) continue;
      return invalid(arg.key, `command ${command} missing required key ${arg.key}`);
    }
    if (v === null && (arg.optional || arg.nullIsValue)) continue;
    if (v === null) return invalid(arg.key, `command ${command} takes no null for key ${arg.key}`);
    if (!kindFits(arg, v)) return invalid(arg.key, `command ${command} expected ${arg.kind} for key ${arg.key}, got ${JSON.stringify(v)}`);
  }
  return null;
}
