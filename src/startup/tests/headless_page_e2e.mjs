// The real program, headless, driven through its real main page in Debian's
// chromium with playwright-core: command calls, errors, events, the
// launch-at-login entry, and a second copy handing over to the first.
//
// usage: node headless_page_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const [program, uiDir, artifacts] = process.argv.slice(2);
const { chromium } = createRequire(path.join(uiDir, 'package.json'))('playwright-core');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return '/usr/bin/chromium';
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let passed = 0;
let failed = 0;
async function check(name, fn) {
  try {
    await fn();
    passed++;
    console.log(`ok ${name}`);
  } catch (e) {
    failed++;
    console.log(`FAILED ${name}\n${e.stack || e}`);
  }
}

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-e2e-'));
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
delete env.DISPLAY;

const app = spawn(program, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
let stdout = '';
app.stdout.on('data', (d) => (stdout += d));
let browser;
try {
  const discovery = path.join(env.NOVRA_DATA_DIR, 'headless.json');
  for (let i = 0; i < 300 && !fs.existsSync(discovery); i++) await sleep(100);
  const { url, token } = JSON.parse(fs.readFileSync(discovery, 'utf8'));

  await check('discovery file is private and printed', async () => {
    assert.equal(fs.statSync(discovery).mode & 0o777, 0o600);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.match(token, /^[0-9a-f]{64}$/);
    for (let i = 0; i < 50 && !stdout.includes(url); i++) await sleep(100);
    assert.ok(stdout.includes(url), stdout);
    assert.ok(!stdout.includes(token));
  });

  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });

  await check('without the token the page is refused', async () => {
    const r = await page.goto(url);
    assert.equal(r.status(), 401);
  });

  await check('the main page loads and reaches the engine', async () => {
    await page.goto(`${url}login?token=${token}`);
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.title(), 'Novra');
    await page.waitForSelector('#engine-status[data-state="ready"]', { timeout: 20000 });
    assert.equal(await page.textContent('#engine-status'), 'Engine 0.28.0');
    assert.ok(!page.url().includes(token));
  });

  const calls = await page.evaluate(async () => {
    const ipc = window.__NOVRA_IPC__;
    const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
    const out = {};
    out.version = await settle(ipc.invoke('engine_api_version'));
    out.settings = await settle(ipc.invoke('get_settings', {}));
    out.config = await settle(ipc.invoke('get_host_config'));
    out.unknown = await settle(ipc.invoke('get_setting', {}));
    out.missing = await settle(ipc.invoke('update_settings', {}));
    out.raw = await settle(ipc.invoke('update_settings', new Uint8Array([1, 2, 3]), { headers: { 'X-Novra-Test': '1' } }));
    out.wrongType = await settle(ipc.invoke('update_settings', { settings: { launchAtLogin: 'yes' } }));
    out.event = await new Promise((resolve) => {
      const stop = ipc.listen('engine-event', (e) => {
        if (e.payload.type !== 'settingsChanged') return;
        stop();
        resolve(e.payload);
      });
      ipc.invoke('update_settings', { settings: { launchAtLogin: true } }).then((v) => (out.updated = v));
    });
    await new Promise((r) => setTimeout(r, 100));
    out.snapshot = await settle(ipc.invoke('get_snapshot'));
    return out;
  });

  await check('commands answer', () => {
    assert.deepEqual(calls.version, { ok: '0.28.0' });
    assert.deepEqual(calls.settings, { ok: { launchAtLogin: false } });
    assert.equal(calls.config.ok.appConfig.engineEventName, 'engine-event');
    assert.equal(calls.config.ok.appConfig.desktopDownloadWindowsPath, '');
    assert.equal(calls.snapshot.ok.apiVersion, '0.28.0');
    assert.deepEqual(calls.snapshot.ok.settings, { launchAtLogin: true });
  });
  await check('errors reach the page', () => {
    assert.deepEqual(calls.unknown, { error: 'Command get_setting not found' });
    assert.deepEqual(calls.missing, {
      error: 'invalid args `settings` for command `update_settings`: command update_settings missing required key settings',
    });
    assert.deepEqual(calls.raw, {
      error: 'invalid args `settings` for command `update_settings`: command update_settings expected a value for key settings but the IPC call used a bytes payload',
    });
    assert.match(calls.wrongType.error, /^invalid args `settings` for command `update_settings`: /);
  });
  await check('engine events reach the page', () => {
    assert.deepEqual(calls.event, { type: 'settingsChanged', settings: { launchAtLogin: true } });
    assert.deepEqual(calls.updated, { launchAtLogin: true });
  });
  await check('launch at login wrote the XDG autostart entry', () => {
    const entry = fs.readFileSync(path.join(env.XDG_CONFIG_HOME, 'autostart', 'Novra.desktop'), 'utf8');
    assert.ok(entry.startsWith('[Desktop Entry]\nType=Application\n'), entry);
    assert.ok(entry.includes(`Exec="${fs.realpathSync(program)}"\n`), entry);
  });
  await check('the page shows the event', async () => {
    await page.waitForSelector('#engine-events li', { timeout: 5000 });
    assert.equal(await page.textContent('#engine-events li'), 'settingsChanged');
  });

  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'headless-main-page.png') });

  await check('a second copy hands over and ends', () => {
    const second = spawnSync(program, ['--headless'], { env, timeout: 20000 });
    assert.equal(second.status, 0, String(second.stderr));
    assert.equal(JSON.parse(fs.readFileSync(discovery, 'utf8')).token, token);
    assert.equal(app.exitCode, null);
  });
} finally {
  if (browser) await browser.close();
  app.kill('SIGTERM');
  await sleep(200);
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
