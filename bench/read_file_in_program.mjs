// What a chip's caps_files_read_file of a large asset costs the program in
// memory: the headless program with a chip holding files:library, one file
// of N MiB in its library, read as the chip reads it, through the command
// channel. Before each read the program's peak resident size is reset
// (/proc/<pid>/clear_refs), after it the peak (VmHWM in /proc/<pid>/status)
// is set beside the file's size and the answer's (the base64 text, quoted).
// The answer is taken as a stream and checked against the file (its decoded
// digest), never held whole here.
//
//   node bench/read_file_in_program.mjs build/app/novra SCRATCH [mib] [rounds]
//   default: 1024 MiB, 3 rounds. SCRATCH is a folder on a disk with room for
//   the file (the program's data root and the library go in a folder made
//   there, removed at the end).
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { placeChip, privateEnv, startHeadless, sleep } from '../tests/page_e2e/harness.mjs';

const [program, scratch, mibArg = '1024', roundsArg = '3'] = process.argv.slice(2);
if (!program || !scratch) {
  console.error('usage: node bench/read_file_in_program.mjs PROGRAM SCRATCH [mib] [rounds]');
  process.exit(2);
}
const mib = Number(mibArg);
const rounds = Number(roundsArg);
const chip = 'read-bench';
const MB = 1e6;

// privateEnv makes its root under the temporary folder: here, SCRATCH.
process.env.TMPDIR = path.resolve(scratch);
const { root, env } = privateEnv('novra-bench-read-file-');

function writeLibrary() {
  placeChip(env, chip, ['files:library']);
  const lib = path.join(root, 'lib');
  fs.mkdirSync(lib);
  const file = path.join(lib, 'big.obj');
  const fd = fs.openSync(file, 'w');
  const digest = crypto.createHash('sha256');
  const block = crypto.randomBytes(1 << 20);
  for (let i = 0; i < mib; i++) {
    block.writeUInt32LE(i, 0); // no two MiB alike
    fs.writeSync(fd, block);
    digest.update(block);
  }
  fs.closeSync(fd);
  return { lib, size: fs.statSync(file).size, sha: digest.digest('hex') };
}

const status = (pid) => {
  const text = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)[1]) * 1024;
  return { hwm: kb('VmHWM'), rss: kb('VmRSS') };
};

let headless;
try {
  const { lib, size, sha } = writeLibrary();
  headless = await startHeadless([program, '--headless'], env);
  const pid = headless.app.pid;
  const post = (command, body) => fetch(new URL(`ipc/${command}`, headless.url), {
    method: 'POST',
    headers: { authorization: `Bearer ${headless.token}`, 'content-type': 'application/json', 'x-novra-chip-frame': chip },
    body: JSON.stringify(body),
  });
  const call = async (command, body) => {
    const res = await post(command, body);
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${command}: ${res.status} ${text}`);
    return JSON.parse(text);
  };
  await call('caps_files_add_root', { pluginId: chip, path: lib });
  await call('caps_files_scan', { pluginId: chip, mode: 'indexOnly' });
  let listed;
  for (;;) {
    const s = await call('caps_files_status', { pluginId: chip });
    listed = await call('caps_files_list_assets', { pluginId: chip, query: { limit: 1 } });
    if (!s.activeScanTaskId && listed.items.length > 0) break;
    await sleep(200);
  }
  const id = listed.items[0].id;
  const answerSize = 4 * Math.ceil(size / 3) + 2;
  console.log(`file ${(size / MB).toFixed(0)} MB, answer ${(answerSize / MB).toFixed(0)} MB (the base64 text, quoted)`);
  const peaks = [];
  for (let round = 1; round <= rounds; round++) {
    fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    const before = status(pid);
    const res = await post('caps_files_read_file', { pluginId: chip, id });
    if (res.status !== 200) throw new Error(`caps_files_read_file: ${res.status} ${await res.text()}`);
    // Decoded as it comes, in whole groups of four characters.
    const digest = crypto.createHash('sha256');
    let got = 0;
    let first = '';
    let last = '';
    let carry = '';
    for await (const chunk of res.body) {
      const text = Buffer.from(chunk).toString('latin1');
      if (got === 0) first = text[0];
      got += text.length;
      last = text[text.length - 1];
      const piece = carry + (got === text.length ? text.slice(1) : text);
      // The last character is kept back: it may be the closing quote.
      const whole = (piece.length - 1) - ((piece.length - 1) % 4);
      digest.update(Buffer.from(piece.slice(0, whole), 'base64'));
      carry = piece.slice(whole);
    }
    if (carry.endsWith('"')) carry = carry.slice(0, -1);
    digest.update(Buffer.from(carry, 'base64'));
    if (first !== '"' || last !== '"' || got !== answerSize) throw new Error(`answer of ${got} bytes is not the quoted base64`);
    if (digest.digest('hex') !== sha) throw new Error('the answer does not decode to the file');
    const after = status(pid);
    peaks.push(after.hwm);
    console.log(`round ${round}: resident ${(before.rss / MB).toFixed(0)} MB before, peak ${(after.hwm / MB).toFixed(0)} MB, `
      + `${(after.hwm / answerSize).toFixed(2)} x the answer, ${((after.hwm - before.rss) / answerSize).toFixed(2)} x over the start`);
  }
  const sorted = [...peaks].sort((a, b) => a - b);
  console.log(`peak: best ${(sorted[0] / MB).toFixed(0)} MB, median ${(sorted[Math.floor(sorted.length / 2)] / MB).toFixed(0)} MB `
    + `for a ${(size / MB).toFixed(0)} MB file, a ${(answerSize / MB).toFixed(0)} MB answer`);
} finally {
  if (headless) await headless.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
