// What the headless program holds in memory for the largest JSON argument a
// call may bring (the 16 MiB request limit, 64 MiB for cloud_blob_upload), by
// the argument's shape: its resident memory at the peak of the call (the
// kernel's high-water mark, reset before the call) and when the answer is
// in, less what it held before, beside the text's size. The call is cloud_rpc with an unknown name, which
// reads its arguments whole and then refuses, so the figure is the reading's;
// and cloud_blob_upload's 64 MiB data text, refused without a session.
// Prints the best and median of a few rounds per shape, each in a fresh
// program, and the load average.
//
// usage: node bench/json_argument_memory.mjs <novra program> [rounds]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import { privateEnv, startHeadless } from '../tests/page_e2e/harness.mjs';

process.setMaxListeners(0);  // the harness adds an exit listener for each program it starts

const [program, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText) || 5;
const limit = 16 * 1024 * 1024;

// Fills a JSON array with `item(i)` up to just under the request limit.
function arrayOf(item) {
  const parts = [];
  let size = 64;
  for (let i = 0; ; i++) {
    const text = item(i);
    if (size + text.length + 1 > limit - 256) break;
    parts.push(text);
    size += text.length + 1;
  }
  return `[${parts.join(',')}]`;
}

const rpc = (value) => ({ command: 'cloud_rpc', value, body: `{"name":"no_such_rpc","args":${value}}` });
// cloud_blob_upload takes 64 MiB: its data text, read whole before the call
// finds no session.
const blobLimit = 64 * 1024 * 1024;
const blobData = JSON.stringify('A'.repeat(blobLimit - 256));
const shapes = {
  'records': rpc(arrayOf((i) => JSON.stringify({
    id: `blake3:${(i * 2654435761 % 4294967296).toString(16).padStart(8, '0')}`,
    name: `texture_${i % 100000}_albedo.png`, tags: ['wood', 'oak'], size: i * 37, meta: { w: 4096, h: 4096 },
  }))),
  'numbers': rpc(arrayOf((i) => String(i % 1000))),
  'short texts': rpc(arrayOf((i) => JSON.stringify(`tag-${i % 997}`))),
  'one text': rpc(JSON.stringify('x'.repeat(limit - 256))),
  'blob text': {
    command: 'cloud_blob_upload', value: blobData,
    body: `{"orgId":"o","pluginId":"p","ext":"bin","data":${blobData}}`,
  },
};

function status(pid) {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)[1]) * 1024;
  return { rss: kib('VmRSS'), hwm: kib('VmHWM') };
}

function call(base, token, command, body) {
  const target = new URL(`ipc/${command}`, base);
  const headers = { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) };
  return new Promise((resolve, reject) => {
    const req = http.request(target, { method: 'POST', headers }, (res) => {
      let answer = '';
      res.on('data', (d) => (answer += d));
      res.on('end', () => resolve({ status: res.statusCode, answer }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const MiB = 1024 * 1024;
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const loads = [];
for (const [name, { command, value, body }] of Object.entries(shapes)) {
  const text = Buffer.byteLength(value);
  const peaks = [];
  const after = [];
  let answer = null;
  for (let i = 0; i < rounds; i++) {
    // A fresh program each round: memory a call before freed and kept would
    // hide part of the next call's cost.
    const { root, env } = privateEnv('novra-bench-argmem-');
    const headless = await startHeadless([program, '--headless'], env);
    try {
      const pid = headless.app.pid;
      await call(headless.url, headless.token, 'cloud_rpc', '{"name":"no_such_rpc","args":[]}');
      fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');  // resets the high-water mark
      const before = status(pid).rss;
      answer = await call(headless.url, headless.token, command, body);
      const now = status(pid);
      peaks.push(now.hwm - before);
      after.push(now.rss - before);
      loads.push(os.loadavg()[0]);
    } finally {
      await headless.stop();
      fs.rmSync(root, { recursive: true, force: true });
    }
  }
  console.log(`${name.padEnd(11)} text ${(text / MiB).toFixed(1)} MiB: peak ${(sorted(peaks)[0] / MiB).toFixed(1)} / ` +
    `${(median(peaks) / MiB).toFixed(1)} MiB (best / median, ${(sorted(peaks)[0] / text).toFixed(2)} / ` +
    `${(median(peaks) / text).toFixed(2)} times the text), at the answer ${(median(after) / MiB).toFixed(1)} MiB; ` +
    `answer ${answer.status} ${answer.answer.slice(0, 60)}`);
}
console.log(`${rounds} rounds per shape, a fresh program each; load average ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}`);
