// The C++ fake team server (with the fake cloud beside it, as the browser
// tests use them) started as a child program, and a table runner that sends
// operations through the real team-server client to it over HTTP and checks
// what went out and what came back.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { expect, vi } from 'vitest';
import { refreshTeamSession, ServerHttpError } from '../../src/session/team_server';
import { server, type ServerClient } from '../../src/server/team_client';

const BUILT = path.join(import.meta.dirname, '../../../build/tests/page_e2e/novra-fake-backends');

// Where the fake lives: NOVRA_FAKE_BACKENDS (set by CTest), else the
// default build folder. Without it the tables skip, except under CI.
export function fakeBackendsPath(): string | null {
  const given = process.env.NOVRA_FAKE_BACKENDS || BUILT;
  if (fs.existsSync(given)) return given;
  if (process.env.CI === 'true') throw new Error(`the fake team server is not built (${given})`);
  return null;
}

export interface FakeTeam {
  url: string;
  ask(line: string): Promise<string>;
  // Signs `user` in: the session of the page becomes theirs.
  as(user: string): Promise<void>;
  stop(): void;
}

export async function startFakeTeam(program: string, accounts: { admins: string[]; members: string[] }): Promise<FakeTeam> {
  const child: ChildProcess = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout! });
  const waiting: { resolve: (line: string) => void; reject: (e: Error) => void }[] = [];
  const early: string[] = [];
  let ended: Error | null = null;
  lines.on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(line);
    else early.push(line);
  });
  child.once('exit', (code) => {
    ended = new Error(`the fake team server ended (${code})`);
    for (const w of waiting.splice(0)) w.reject(ended);
  });
  const nextLine = () => new Promise<string>((resolve, reject) => {
    const ready = early.shift();
    if (ready !== undefined) resolve(ready);
    else if (ended) reject(ended);
    else waiting.push({ resolve, reject });
  });
  const hello = JSON.parse(await nextLine()) as { team: string };
  const ask = async (line: string) => {
    child.stdin!.write(`${line}\n`);
    return nextLine();
  };
  const tokens = new Map<string, string>();
  for (const admin of accounts.admins) await ask(`admin ${admin} pw-${admin}-long`);
  for (const member of accounts.members) await ask(`account ${member} pw-${member}-long`);
  for (const user of [...accounts.admins, ...accounts.members]) tokens.set(user, await ask(`session ${user}`));
  return {
    url: hello.team,
    ask,
    as: async (user: string) => {
      localStorage.setItem('novra.server.url', hello.team);
      localStorage.setItem('novra.server.token', tokens.get(user) ?? 'unknown-token');
      localStorage.setItem('novra.server.user', user);
      localStorage.setItem('novra.server.keep', '1');
      refreshTeamSession();
    },
    stop: () => child.kill(),
  };
}

// One request as it left the page.
export interface Sent {
  method: string;
  path: string;  // with the query
  body: unknown; // parsed JSON, {raw: text} for raw bytes, null for none
  headers: Record<string, string>;
}

// Every request the client makes from now on, passed on to the real fetch.
export function recordRequests(base: () => string): Sent[] {
  const sent: Sent[] = [];
  const real = globalThis.fetch;
  vi.stubGlobal('fetch', (url: string, init: RequestInit = {}) => {
    const headers = { ...(init.headers as Record<string, string> | undefined) };
    let body: unknown = null;
    if (typeof init.body === 'string') body = JSON.parse(init.body);
    else if (init.body instanceof Uint8Array) body = { raw: new TextDecoder().decode(init.body) };
    sent.push({ method: init.method ?? 'GET', path: String(url).slice(base().length), body, headers });
    return real(url, init);
  });
  return sent;
}

// Values kept by one row for the rows after it (ids the server made).
export class Ctx {
  private readonly values = new Map<string, string>();
  set(key: string, value: string): void {
    this.values.set(key, value);
  }
  get(key: string): string {
    const value = this.values.get(key);
    if (value === undefined) throw new Error(`no value kept under ${key}`);
    return value;
  }
}
export interface Row {
  name: string;
  as: string;
  call: (s: ServerClient, ctx: Ctx) => Promise<unknown>;
  // Method and path with the query; "{key}" takes the value kept under key.
  sent?: [string, string, unknown?, Record<string, string>?] | 'nothing';
  // Checks of the answer; may keep values for later rows.
  answer?: (value: never, ctx: Ctx) => void;
  // Status and message of the ServerHttpError, and what its body holds.
  fails?: [number, string, unknown?];
  // Checks after the call, whether it failed or not.
  after?: () => void;
}

const fill = (text: string, ctx: Ctx) => text.replace(/\{(\w+)\}/g, (_m, key: string) => encodeURIComponent(ctx.get(key)));

// Runs one row: signs its user in, makes the call, and checks the request
// and the answer or the failure.
export async function runRow(team: FakeTeam, sent: Sent[], row: Row, ctx: Ctx): Promise<void> {
  await team.as(row.as);
  sent.length = 0;
  let value: unknown;
  let failure: unknown;
  try {
    value = await row.call(server, ctx);
  } catch (e) {
    failure = e;
  }
  if (row.sent === 'nothing') {
    expect(sent).toEqual([]);
  } else if (row.sent) {
    const [method, where, body, headers] = row.sent;
    expect(sent).toHaveLength(1);
    const [out] = sent as [Sent];
    expect({ method: out.method, path: out.path }).toEqual({ method, path: fill(where, ctx) });
    if (body !== undefined) expect(out.body).toEqual(body);
    if (headers) expect(out.headers).toMatchObject(headers);
  }
  if (row.fails) {
    expect(failure).toBeInstanceOf(ServerHttpError);
    expect({ status: (failure as ServerHttpError).status, message: (failure as ServerHttpError).message })
      .toEqual({ status: row.fails[0], message: row.fails[1] });
    if (row.fails[2] !== undefined) expect((failure as ServerHttpError).body).toMatchObject(row.fails[2] as object);
  } else {
    if (failure) throw failure;
    row.answer?.(value as never, ctx);
  }
  row.after?.();
}
