// One rating edit in the program as a chip makes it: the headless program
// with a chip's library of N empty models (its root watchers and state sync
// running as always), the edit through the command channel, and the
// program's CPU time (user + system, all threads, from /proc/<pid>/stat) over
// the 5 s after it, with whether a scan ran. Beside it, in alternating
// rounds, an unchanged index-only rescan of the same library asked for
// through the channel (what each edit set off while the root watcher took the
// state document's save for a change) and, given --before, the same edit in
// another build of the program (with a library of its own), started beside it.
// No page is open, so nothing lists the vault again after the edit's
// storeChanged.
//
//   node bench/vault_edit_in_program.mjs build/app/novra [--before PROGRAM] [files] [rounds]
//   default: 100000 files, 5 rounds
import fs from 'node:fs';
import path from 'node:path';
import { placeChip, privateEnv, startHeadless } from '../tests/page_e2e/harness.mjs';

const args = process.argv.slice(2);
const beforeAt = args.indexOf('--before');
const before = beforeAt >= 0 ? args.splice(beforeAt, 2)[1] : null;
const [program, filesArg = '100000', roundsArg = '5'] = args;
const files = Number(filesArg);
const rounds = Number(roundsArg);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const loadavg = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
const chip = 'edit-bench';
const tick = 100; // clock ticks per second (USER_HZ on Linux)

function makeLibrary(root, env) {
  placeChip(env, chip, ['files:library']);
  const lib = path.join(root, 'lib');
  const old = new Date(Date.now() - 86400000);
  for (let i = 0; i < files; i++) {
    const dir = path.join(lib, `g${String(Math.floor(i / 10000)).padStart(3, '0')}`, `d${String(Math.floor(i / 200) % 50).padStart(3, '0')}`);
    if (i % 200 === 0) fs.mkdirSync(dir, { recursive: true });
    const f = path.join(dir, `m${String(i).padStart(7, '0')}.obj`);
    fs.writeFileSync(f, '');
    fs.utimesSync(f, old, old);
  }
  return lib;
}

// A started program with its library scanned once.
async function start(name, binary) {
  const { root, env } = privateEnv('novra-bench-edit-');
  const lib = makeLibrary(root, env);
  const headless = await startHeadless([binary, '--headless'], env);
  const pid = headless.app.pid;
  const cpu = () => {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(fields[11]) + Number(fields[12])) / tick;
  };
  const call = async (command, body) => {
    const res = await fetch(new URL(`ipc/${command}`, headless.url), {
      method: 'POST', headers: { authorization: `Bearer ${headless.token}`, 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    const text = await res.text();
    if (res.status !== 200) throw new Error(`${command}: ${res.status} ${text}`);
    return JSON.parse(text);
  };
  const idle = async () => {
    for (;;) {
      const s = await call('caps_files_status', { pluginId: chip });
      if (!s.activeScanTaskId) return s;
      await sleep(1000);
    }
  };
  await call('caps_files_add_root', { pluginId: chip, path: lib });
  const t = Date.now();
  await call('caps_files_scan', { pluginId: chip, mode: 'indexOnly' });
  await sleep(1000);
  const status = await idle();
  console.log(`${name}: ${files} files, first scan about ${(Date.now() - t) / 1000} s, ${status.totalAssets} assets`);
  // Quiet before the first round: whatever the first scan set off has run.
  await sleep(3000);
  await idle();
  const id = (await call('caps_files_list_assets', { pluginId: chip, query: { limit: 1 } })).items[0].id;
  return { name, root, headless, cpu, call, idle, id, edits: [], scans: 0 };
}

async function editRound(p, round) {
  const load = loadavg();
  const was = await p.call('caps_files_status', { pluginId: chip });
  const c = p.cpu();
  await p.call('caps_files_set_asset_meta', { pluginId: chip, id: p.id, rating: 1 + (round % 5) });
  await sleep(5000);
  const cpu = p.cpu() - c;
  const now = await p.call('caps_files_status', { pluginId: chip });
  const scanned = now.lastScanMs !== was.lastScanMs || Boolean(now.activeScanTaskId);
  p.edits.push(cpu);
  if (scanned) p.scans++;
  console.log(`round ${round} (load ${load}) ${p.name}: edit + 5 s ${cpu.toFixed(2)} s CPU, ${scanned ? 'a scan ran' : 'no scan'}`);
  // A scan the edit set off ends before the next round.
  await p.idle();
}

const best = (xs) => Math.min(...xs).toFixed(2);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(2);
const programs = [];
try {
  programs.push(await start('ours', program));
  if (before) programs.push(await start('before', before));
  const ours = programs[0];
  const rescans = [];
  for (let round = 1; round <= rounds; round++) {
    for (const p of programs) await editRound(p, round);
    const c = ours.cpu();
    const t = Date.now();
    await ours.call('caps_files_scan', { pluginId: chip, mode: 'indexOnly' });
    await sleep(200);
    await ours.idle();
    rescans.push(ours.cpu() - c);
    console.log(`round ${round} ours: unchanged rescan (status asked each second) ${rescans.at(-1).toFixed(2)} s CPU, ${(Date.now() - t) / 1000} s`);
    await sleep(2000);
  }
  for (const p of programs)
    console.log(`${p.name}, ${files} files: edit + 5 s CPU best ${best(p.edits)} s, median ${median(p.edits)} s (${p.scans} of ${rounds} followed by a scan)`);
  console.log(`ours, ${files} files: unchanged rescan CPU best ${best(rescans)} s, median ${median(rescans)} s; load ${loadavg()}`);
} finally {
  for (const p of programs) {
    await p.headless.stop();
    fs.rmSync(p.root, { recursive: true, force: true });
  }
}
