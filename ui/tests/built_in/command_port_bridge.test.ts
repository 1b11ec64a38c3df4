// @vitest-environment node
// The command-port bridge against a Python interpreter listening on
// loopback as a command port does: the bootstrap really runs there, and so
// does every piece of code the bridge sends.
import { spawn, type ChildProcess } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import readline from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  COMMAND_PORT, CommandPortBridge, bootstrapExpression, cleanReply, readRunReply, type BridgeCaps,
} from '../../../chips/_shared/bridge';

const PORT_SCRIPT = path.join(import.meta.dirname, 'command_port.py');

async function startPort(mode = 'python'): Promise<{ port: number; child: ChildProcess }> {
  const child = spawn('python3', [PORT_SCRIPT, mode], { stdio: ['ignore', 'pipe', 'inherit'] });
  const line = await new Promise<string>((resolve, reject) => {
    readline.createInterface({ input: child.stdout! }).once('line', resolve);
    child.once('error', reject);
  });
  return { port: Number(line), child };
}

// The program's bridge as the SDK offers it, over a real TCP connection: a
// reply is what arrives until the line goes quiet.
function tcpBridge(port: number) {
  const sockets = new Map<string, net.Socket>();
  const closed: string[] = [];
  let next = 0;
  const caps: BridgeCaps = {
    async connect(chipId, { target }) {
      expect(chipId).toBe('maya-bridge');
      expect(target).toEqual(COMMAND_PORT);
      const socket = net.connect(port, '127.0.0.1');
      await new Promise((resolve, reject) => socket.once('connect', resolve).once('error', reject));
      const id = `s${++next}`;
      sockets.set(id, socket);
      return id;
    },
    send(_chipId, { sessionId, data }) {
      const socket = sockets.get(sessionId);
      if (!socket) return Promise.reject(new Error(`no bridge session '${sessionId}'`));
      return new Promise((resolve) => {
        let reply = '';
        let quiet: NodeJS.Timeout | undefined;
        const onData = (chunk: Buffer) => {
          reply += chunk.toString('utf8');
          clearTimeout(quiet);
          quiet = setTimeout(() => {
            socket.off('data', onData);
            resolve(reply);
          }, 150);
        };
        socket.on('data', onData);
        socket.write(data);
      });
    },
    async close(_chipId, { sessionId }) {
      closed.push(sessionId);
      sockets.get(sessionId)?.destroy();
      sockets.delete(sessionId);
      return null;
    },
    async launch() {
      return null;
    },
  };
  return { caps, closed, sockets };
}

const children: ChildProcess[] = [];
let pythonPort = 0;
let okPort = 0;
beforeAll(async () => {
  const python = await startPort();
  const ok = await startPort('ok');
  children.push(python.child, ok.child);
  pythonPort = python.port;
  okPort = ok.port;
});
afterAll(() => {
  for (const c of children) c.kill();
});

describe('the command-port bridge with a Python command port', () => {
  it('bootstraps, runs code in one namespace and captures its output and tracebacks', async () => {
    const { caps } = tcpBridge(pythonPort);
    const bridge = new CommandPortBridge(caps, 'maya-bridge');
    await bridge.connect();
    expect(bridge.connected).toBe(true);

    const first = await bridge.run('print("héllo — ✓")\nanswer = 41 + 1\n');
    expect(first).toMatchObject({ ok: true, stdout: 'héllo — ✓\n', error: '' });
    expect(first.ms).toBeGreaterThanOrEqual(0);
    expect(await bridge.run('import sys\nprint(answer)\nprint("to stderr", file=sys.stderr)'))
      .toMatchObject({ ok: true, stdout: '42\nto stderr\n' });

    const failed = await bridge.run('print("before")\nraise ValueError("nope")');
    expect(failed.ok).toBe(false);
    expect(failed.stdout).toBe('before\n');
    expect(failed.error).toContain('File "<novra-maya-bridge>", line 2');
    expect(failed.error).toContain('ValueError: nope');
    await bridge.close();
    expect(bridge.connected).toBe(false);
  });

  it('closes the session and says so when the port is not Python', async () => {
    const { caps, closed } = tcpBridge(okPort);
    const bridge = new CommandPortBridge(caps, 'maya-bridge');
    await expect(bridge.connect()).rejects.toThrow('Connected, but bootstrap failed — is this a Python command port? Reply: OK');
    expect(closed).toEqual(['s1']);
    expect(bridge.connected).toBe(false);
  });

  it('closes the session when a send fails', async () => {
    const { caps, closed, sockets } = tcpBridge(pythonPort);
    const bridge = new CommandPortBridge(caps, 'maya-bridge');
    await bridge.connect();
    sockets.delete('s1');
    await expect(bridge.run('print(1)')).rejects.toThrow("no bridge session 's1'");
    expect(closed).toEqual(['s1']);
    expect(bridge.connected).toBe(false);
  });
});

describe('command-port replies', () => {
  it.each<[string, unknown, Record<string, unknown>]>([
    ['JSON with NULs and a line feed around it', '\0{"ok": true, "stdout": "a\\n", "error": ""}\n\0',
      { ok: true, stdout: 'a\n', error: '' }],
    ['JSON with a NUL inside', '{"ok": false,\0 "stdout": "", "error": "boom"}\0', { ok: false, error: 'boom' }],
    ['a reply that is not JSON', 'OK\n\0', { ok: false, error: 'Unexpected (non-JSON) reply from Maya:\nOK' }],
    ['an empty reply', '\0\n', { ok: false, error: 'Unexpected (non-JSON) reply from Maya:\n(empty)' }],
  ])('reads %s', (_name, reply, expected) => {
    expect(readRunReply(reply, 5)).toMatchObject({ ...expected, ms: 5 });
  });

  it('cuts a long bootstrap reply at 300 characters', async () => {
    const long = 'x'.repeat(500);
    const caps: BridgeCaps = {
      connect: async () => 'only', send: async () => `${long}\0`, close: async () => null, launch: async () => null,
    };
    await expect(new CommandPortBridge(caps, 'maya-bridge').connect()).rejects.toThrow(new RegExp(`Reply: x{300}$`));
    expect(cleanReply('\0  OK \0')).toBe('OK');
    expect(bootstrapExpression()).toMatch(/^\(exec\(__import__\('base64'\)\.b64decode\('[A-Za-z0-9+/=]+'\)/);
  });
});
