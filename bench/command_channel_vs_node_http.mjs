// One client's request/answer throughput on the headless program's command
// channel (POST /ipc/engine_api_version over one kept-alive connection, the
// next call sent when the answer is in), beside a node:http server in its
// own process giving the same small JSON answer to the same requests. The
// two take turns, round by round; prints the best and median calls per
// second of each and the load average.
//
// usage: node bench/command_channel_vs_node_http.mjs <novra program> [calls per round] [rounds]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import readline from 'node:readline';
import { privateEnv, startHeadless } from '../tests/page_e2e/harness.mjs';

const [program, callsText, roundsText] = process.argv.slice(2);
const calls = Number(callsText) || 20000;
const rounds = Number(roundsText) || 7;

// The peer: node:http answering every POST with a fixed JSON body.
const PEER = `
const http = require('node:http');
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = '"0.28.0"';
    res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store', 'content-length': body.length });
    res.end(body);
  });
});
server.keepAliveTimeout = 300000;
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
`;

async function startPeer() {
  const child = spawn(process.execPath, ['-e', PEER], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve));
  return { url: `http://127.0.0.1:${port}/`, stop: () => child.stdin.end() };
}

// `calls` calls one after another on one connection; calls per second.
async function round(base, token) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const target = new URL('ipc/engine_api_version', base);
  const headers = { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'content-length': 2 };
  const one = () => new Promise((resolve, reject) => {
    const req = http.request(target, { method: 'POST', agent, headers }, (res) => {
      res.on('data', () => {});
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end('{}');
  });
  await one();
  const start = process.hrtime.bigint();
  for (let i = 0; i < calls; i++) await one();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  agent.destroy();
  return calls / seconds;
}

const { root, env } = privateEnv('novra-bench-channel-');
const headless = await startHeadless([program, '--headless'], env);
const peer = await startPeer();
const sorted = (xs) => [...xs].sort((a, b) => b - a);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
try {
  const ours = [];
  const theirs = [];
  const loads = [];
  for (let i = 0; i < rounds; i++) {
    ours.push(await round(headless.url, headless.token));
    theirs.push(await round(peer.url, 'none'));
    loads.push(os.loadavg()[0]);
  }
  const line = (what, xs) => `${what}: best ${sorted(xs)[0].toFixed(0)} calls/s, median ${median(xs).toFixed(0)} calls/s`;
  console.log(`${rounds} rounds of ${calls} calls each, taking turns; load average ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
  console.log(line('command channel', ours));
  console.log(line('node:http      ', theirs));
  console.log(`ratio: best ${(sorted(ours)[0] / sorted(theirs)[0]).toFixed(2)}, median ${(median(ours) / median(theirs)).toFixed(2)}`);
} finally {
  peer.stop();
  await headless.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
