// What the browser tests share: Debian's chromium, a private home for the
// program, the headless program itself, the fake backends, and a tiny check
// runner.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function loadChromium(uiDir) {
  return createRequire(path.resolve(uiDir, 'package.json'))('playwright-core').chromium;
}

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return '/usr/bin/chromium';
}

// Without a GPU, WebGL renders in software in chromium's GPU process, where a
// large frame on a loaded machine can outlast the watchdog that ends a GPU
// process it takes for hung; a GPU process lost that way more than a few
// times ends the whole browser.
export function launchArgs() {
  const args = ['--disable-gpu', '--disable-gpu-watchdog', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return args;
}

// `explain`, when given, adds to a failure what it can tell of its cause.
export function checks({ explain } = {}) {
  const result = { passed: 0, failed: 0 };
  async function check(name, fn) {
    try {
      await fn();
      result.passed++;
      console.log(`ok ${name}`);
    } catch (e) {
      result.failed++;
      console.log(`FAILED ${name}\n${e.stack || e}${explain ? explain(e) : ''}`);
    }
  }
  return { check, result };
}

// Chromium's own log, to a file: playwright keeps what chromium writes to its
// output to itself, so a browser that goes away mid-step says why only here.
export const browserLogArgs = (file) => ['--enable-logging', `--log-file=${file}`];

// What became of a browser launched with browserLogArgs(file) and of its
// pages: for a step that failed as they went away, the page's crash or close,
// the browser's end and the last lines chromium logged.
export function watchBrowser(browser, file) {
  const events = [];
  const at = () => new Date().toISOString();
  browser.on('disconnected', () => events.push(`${at()} the browser went away`));
  const watchPage = (page) => {
    page.on('crash', () => events.push(`${at()} the page's renderer crashed (${page.url()})`));
    page.on('close', () => events.push(`${at()} the page closed`));
    return page;
  };
  const explain = (error) => {
    if (!/closed|crashed/i.test(String(error?.message ?? error))) return '';
    let tail = '(chromium wrote no log)';
    try {
      tail = fs.readFileSync(file, 'utf8').split('\n').filter((l) => !/dbus\/|bus\.cc/.test(l)).slice(-40).join('\n');
    } catch {
      // no log file
    }
    return `\nwhat became of the browser:\n${events.join('\n') || '(no page crash, close or browser end seen)'}`
      + `\nlast lines of chromium's log (${file}):\n${tail}`;
  };
  return { watchPage, explain };
}

// Waits until the page (or a frame) has drawn with no transition or animation
// running, so what is checked or pictured is what a person sees once the
// screen has settled; an endless animation (a spinner) is not waited for.
export async function quiet(page) {
  await page.waitForFunction(() => document.getAnimations()
    .every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout: 30000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// A private root with the folders the program reads from its environment.
export function privateEnv(prefix) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const env = {
    ...process.env,
    NOVRA_DATA_DIR: path.join(root, 'data'),
    XDG_RUNTIME_DIR: path.join(root, 'run'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_DATA_HOME: path.join(root, 'share'),
    HOME: path.join(root, 'home'),
  };
  for (const d of ['run', 'config', 'cache', 'share', 'home']) fs.mkdirSync(path.join(root, d), { mode: 0o700 });
  fs.mkdirSync(env.NOVRA_DATA_DIR, { recursive: true });
  delete env.DISPLAY;
  return { root, env };
}

// A chip of one blank page placed in the data root as an installed one,
// holding `grants`.
export function placeChip(env, id, grants) {
  const chipDir = path.join(env.NOVRA_DATA_DIR, 'plugins', id, '1.0.0');
  fs.mkdirSync(chipDir, { recursive: true });
  fs.writeFileSync(path.join(chipDir, 'index.html'), '<html></html>');
  fs.writeFileSync(path.join(chipDir, 'manifest.json'), JSON.stringify({
    schemaVersion: 1, id, version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'index.html' },
    capabilities: { grants },
  }));
}

// Starts `argv` in a process group of its own and waits for the program's
// discovery file; stop() ends that group.
export async function startHeadless(argv, env) {
  const app = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  const out = { text: '' };
  app.stdout.on('data', (d) => (out.text += d));
  const discovery = path.join(env.NOVRA_DATA_DIR, 'headless.json');
  // A loaded machine may take long to start the program (and the keyring
  // and session bus some runs wrap it in); one that has ended will write
  // nothing.
  let ended = false;
  app.on('exit', () => (ended = true));
  for (let i = 0; i < 1200 && !ended && !fs.existsSync(discovery); i++) await sleep(100);
  if (!fs.existsSync(discovery)) {
    throw new Error(ended ? 'the headless program ended before it wrote its discovery file'
      : 'the headless program wrote no discovery file');
  }
  const { url, token } = JSON.parse(fs.readFileSync(discovery, 'utf8'));
  // However this run ends, even on a throw nothing caught, the program's group
  // goes with it: left running it would hold the test's output open.
  process.on('exit', () => {
    try {
      process.kill(-app.pid, 'SIGKILL');
    } catch {
      // already gone
    }
  });
  // Whether any process of the program's group is left (a wrapper such as
  // dbus-run-session may end before the program it started).
  const groupLeft = () => {
    try {
      process.kill(-app.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  // Ends the program's group and waits until all of it has gone (a restart
  // may take its port, a clean-up its folders), killing it after 30 s.
  const stop = async () => {
    try {
      process.kill(-app.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    for (let waited = 0; groupLeft() && waited < 35000; waited += 50) {
      if (waited === 30000) {
        try {
          process.kill(-app.pid, 'SIGKILL');
        } catch {
          // already gone
        }
      }
      await sleep(50);
    }
  };
  return { app, out, discovery, url, token, stop };
}

// The fake cloud and team server (novra-fake-backends): one command a line on
// its input, one answer line each; its first line gives their addresses.
export async function startBackends(program) {
  const backends = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: backends.stdout });
  const pending = [];
  lines.on('line', (l) => pending.shift()?.(l));
  const nextLine = () => new Promise((r) => pending.push(r));
  const ask = (command) => {
    const answer = nextLine();
    backends.stdin.write(`${command}\n`);
    return answer;
  };
  const addresses = JSON.parse(await nextLine());
  return { backends, ask, addresses };
}

// A chip's page code runs in a frame of its own: its view, as the frame
// the page shows for that chip now holds it.
export function chipView(page, id) {
  return page.frameLocator(`iframe[data-chip-frame="${id}"][data-shown="true"]`).locator(`[data-chip-view="${id}"]`);
}

// The frame of a chip's page code, for evaluating in it: the one shown, or
// with `shown` false the chip's first frame, made as the chip loads.
export async function chipFrame(page, id, { shown = true } = {}) {
  const selector = shown ? `iframe[data-chip-frame="${id}"][data-shown="true"]` : `iframe[data-chip-frame="${id}"]`;
  const handle = await page.waitForSelector(selector, { state: 'attached', timeout: 15000 });
  return handle.contentFrame();
}

// Opens a chip from the hub's tools view by its tile and answers its view
// once it shows: in the chip's frame for an installed chip, in the page for
// a chip the web build compiles in.
export async function openChipTile(page, id) {
  await page.locator('.sidebar [data-view="tools"]').click();
  await page.locator(`#chip-tiles .chip-tile[data-chip-id="${id}"]`).click();
  const inPage = page.locator(`[data-chip-view="${id}"]:not(:has([data-chip-frame-slot]))`);
  const framed = chipView(page, id);
  await inPage.or(page.locator(`[data-chip-frame-slot="${id}"]`)).first().waitFor({ timeout: 15000 });
  if (await inPage.count() > 0) return inPage;
  await framed.waitFor({ timeout: 15000 });
  return framed;
}

// Pictures of the page in the dark and the light theme at 1280 and 600 px,
// the theme switched as a choice made in another window reaches the page
// (its own look applies it); named <name>-<width>-<theme>.png. The page is
// left at 1280 px in the dark theme.
export async function themeShots(page, artifacts, name, { height = 820, fullPage = false } = {}) {
  const setTheme = (theme) => page.evaluate((t) => {
    localStorage.setItem('novra.metro.theme', t);
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
  }, theme).then(() => page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme));
  for (const width of [1280, 600]) {
    await page.setViewportSize({ width, height });
    for (const theme of ['dark', 'light']) {
      await setTheme(theme);
      await page.screenshot({ path: path.join(artifacts, `${name}-${width}-${theme}.png`), fullPage });
    }
  }
  await page.setViewportSize({ width: 1280, height });
  await setTheme('dark');
}
