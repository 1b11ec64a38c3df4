// Chips coming alive in the page, in Debian's chromium against the real
// headless program and the fake team server: sign-in, the catalog sync that
// installs a test chip (its own small React module using the host SDK's kit
// and `api`) from the team server and a chip that fails to load, the chip
// inline and in its own window page, an agent's action through the App MCP
// server, a chip module without the host SDK, the notification bell fed by
// the list and the event stream, catalog events, the usage counts, and a
// rejected token ending the session.
//
// usage: node chips_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipFrame, chipView, findChromium, launchArgs, loadChromium, privateEnv, sleep, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name) });
const here = path.dirname(new URL(import.meta.url).pathname);

const { backends, ask, addresses } = await startBackends(backendsProgram);
// The bodies of matching requests, once there is at least one (or after 5 s).
async function bodiesOf(what) {
  let bodies = [];
  for (let i = 0; i < 50 && bodies.length === 0; i++) {
    bodies = JSON.parse(await ask(`bodies ${what}`));
    if (bodies.length === 0) await sleep(100);
  }
  return bodies;
}

const { root, env } = privateEnv('novra-chips-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));

// Chip packages as tar made them: the test chip and one whose module throws.
function pack(id, folder) {
  const file = path.join(root, `${id}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', folder, '.']);
  return { file, sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}
const wonkyDir = path.join(root, 'wonky');
fs.mkdirSync(wonkyDir);
fs.writeFileSync(path.join(wonkyDir, 'manifest.json'), JSON.stringify({
  schemaVersion: 1, id: 'wonky', name: 'Wonky', version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'ui.js' },
}));
fs.writeFileSync(path.join(wonkyDir, 'ui.js'), "throw new Error('the wonky chip refuses to start');\n");
const tally = pack('tally', path.join(here, 'tally_chip'));
const wonky = pack('wonky', wonkyDir);
assert.equal(await ask(`plugin tally 1.0.0 ${tally.file}`), 'ok');
assert.equal(await ask(`plugin wonky 1.0.0 ${wonky.file}`), 'ok');
const moduleOf = (id, sha256) => ({ id, enabled: true, available: true, latestVersion: '1.0.0', sha256 });
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 3, modules: [moduleOf('tally', tally.sha256), moduleOf('wonky', wonky.sha256)] })}`), 'ok');
assert.equal(await ask('account ana@acme.test open-sesame'), 'ok');
// More unread notifications than the bell counts, and one of a muted chip.
const now = Date.now();
const listed = Array.from({ length: 120 }, (_, i) => ({ id: i + 1, kind: 'perf', title: `Note ${i + 1}`, body: '', createdAt: now - 1000 * (120 - i), read: false, pluginId: 'tally' }));
listed.push({ id: 121, title: 'Muted', createdAt: now, read: false, pluginId: 'quiet' });
assert.equal(await ask(`notifications ${JSON.stringify(listed)}`), 'ok');

let browser;
let headless;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(() => {
    if (localStorage.getItem('novra.notifications.muted') === null) localStorage.setItem('novra.notifications.muted', '["quiet"]');
    // The first-run questions are another test's.
    localStorage.setItem('novra.onboarded.ana@acme.test', '1');
  });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);
  const bell = page.locator('.sidebar .nav-item[aria-label^="Alerts"]');
  const closeDrawer = async () => {
    await page.locator('.drawer').getByRole('button', { name: 'Close' }).click();
    await page.locator('.drawer').waitFor({ state: 'detached' });
  };

  await check('a team-server sign-in reaches the hub and the bell counts "99+" above 99, muted chips left out', async () => {
    await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
    await page.getByLabel('Server address').fill(addresses.team);
    await page.getByLabel('Work email').fill('ana@acme.test');
    await page.getByLabel('Password').fill('open-sesame');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelector('.sidebar .badge')?.textContent === '99+', null, { timeout: 10000 });
    assert.equal(await bell.getAttribute('aria-label'), 'Alerts, 99+ unread');
    await bell.click();
    await page.locator('#notification-list').waitFor();
    const titles = await page.locator('#notification-list .notif-title').allTextContents();
    assert.equal(titles.length, 120);
    assert.equal(titles[0], 'Note 120');
    assert.ok(!titles.includes('Muted'));
    await shot(page, 'chips-notifications-drawer.png');
    await page.getByRole('button', { name: 'Mark all as read' }).click();
    await page.waitForFunction(() => !document.querySelector('.sidebar .badge'), null, { timeout: 5000 });
    const marks = JSON.parse(await ask('bodies POST /v1/notifications/read'));
    assert.deepEqual(marks.map((b) => JSON.parse(b)), [{ upToId: 120, pluginId: null }]);
    await closeDrawer();
  });

  await check('a notification from the event stream reaches the bell; one of a muted chip does not', async () => {
    assert.equal(await ask(`push notification ${JSON.stringify({ id: 122, title: 'Muted again', pluginId: 'quiet', createdAt: Date.now() })}`), 'ok');
    assert.equal(await ask(`push notification ${JSON.stringify({ id: 123, title: 'Tally is done', body: 'All counted', pluginId: 'tally', createdAt: Date.now() })}`), 'ok');
    await page.waitForFunction(() => document.querySelector('.sidebar .badge')?.textContent === '1', null, { timeout: 10000 });
    await bell.click();
    const first = await page.locator('#notification-list .notif-title').first().textContent();
    assert.equal(first, 'Tally is done');
    assert.equal(await page.getByText('Muted again').count(), 0);
    await closeDrawer();
  });

  await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
  await check('the catalog sync installs the test chip from the team server and it loads and activates', async () => {
    await page.waitForSelector('.chip-tile[data-chip-id="tally"]', { timeout: 30000 });
    // The chip's code runs in its own frame, so its activation lands there.
    const tallyFrame = await chipFrame(page, 'tally', { shown: false });
    await tallyFrame.waitForFunction(() => window.__tallyActivated !== undefined, null, { timeout: 10000 });
    const activated = await tallyFrame.evaluate(() => window.__tallyActivated);
    assert.equal(activated.id, 'tally');
    assert.match(activated.baseUrl, /^novra-plugin:\/\/localhost\/tally\/1\.0\.0\/$/);
    const state = await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_modules_state'));
    assert.ok(JSON.stringify(state).includes('"tally"'), JSON.stringify(state));
    const installs = await ask('count GET /v1/plugins/tally/download/1.0.0');
    assert.equal(installs, '1');
  });

  await check('a chip whose module fails shows why on its tile', async () => {
    const failure = page.locator('.chip-failure[data-chip-id="wonky"]');
    await failure.waitFor({ timeout: 10000 });
    assert.equal(await failure.textContent(), "Couldn't load wonky: the wonky chip refuses to start");
    await shot(page, 'chips-tiles.png');
  });

  await check('the test chip opens inline and runs with the kit and the engine API', async () => {
    await page.locator('.chip-tile[data-chip-id="tally"]').click();
    await page.waitForSelector('#chip-inline [data-chip-frame-slot="tally"]');
    const shown = chipView(page, 'tally');
    await shown.locator('#tally-count').waitFor();
    const tallyFrame = await chipFrame(page, 'tally');
    assert.equal(await tallyFrame.textContent('#tally-count'), 'Count: 0');
    await tallyFrame.waitForFunction(() => /^Engine API \d+\.\d+\.\d+$/.test(document.querySelector('#tally-engine')?.textContent ?? ''));
    await shown.getByRole('button', { name: 'Add one' }).click();
    await tallyFrame.waitForFunction(() => document.querySelector('#tally-count')?.textContent === 'Count: 1');
    await shot(page, 'chips-tally-inline.png');
  });

  await check('an agent runs the chip\u2019s exported action through the App MCP server', async () => {
    await page.evaluate(() => window.__NOVRA_IPC__.invoke('agent_mcp_set_enabled', { enabled: true }));
    let connection = null;
    for (let i = 0; i < 100 && !connection; i++) {
      connection = await page.evaluate(() => window.__NOVRA_IPC__.invoke('agent_mcp_connection_json').catch(() => null));
      if (!connection) await sleep(100);
    }
    assert.ok(connection, 'App MCP did not start');
    const server = JSON.parse(connection).mcpServers.novra;
    const rpc = async (id, method, params) => {
      const r = await fetch(server.url, {
        method: 'POST',
        headers: { ...server.headers, 'content-type': 'application/json', accept: 'application/json, text/event-stream' },
        body: JSON.stringify({ jsonrpc: '2.0', id, method, params }),
      });
      return r.json();
    };
    await rpc(1, 'initialize', { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'chips-e2e', version: '1' } });
    const call = await rpc(2, 'tools/call', { name: 'app_invokeAction', arguments: { chipId: 'tally', action: 'add', args: { by: 2 } } });
    assert.equal(call.result?.isError ?? false, false, JSON.stringify(call));
    assert.deepEqual(JSON.parse(call.result.content[0].text), { count: 3 });
    await (await chipFrame(page, 'tally')).waitForFunction(() => document.querySelector('#tally-count')?.textContent === 'Count: 3');
    const read = await rpc(3, 'tools/call', { name: 'app_readChipState', arguments: { chipId: 'tally' } });
    assert.deepEqual(JSON.parse(read.result.content[0].text), { count: 3 });
  });

  await check('a chip module evaluated without the host SDK fails with "NovraSDK global missing"', async () => {
    const message = await page.evaluate(async () => {
      const list = await window.__NOVRA_IPC__.invoke('plugins_list_installed');
      const entry = list.find((e) => e.id === 'tally');
      const address = window.__NOVRA_IPC__.schemeUrl('novra-plugin', entry.uiUrl.replace('novra-plugin://localhost/', ''));
      const held = globalThis.NovraSDK;
      delete globalThis.NovraSDK;
      try {
        await import(`${address}?without-sdk`);
        return 'imported';
      } catch (e) {
        return e.message;
      } finally {
        globalThis.NovraSDK = held;
      }
    });
    assert.match(message, /^NovraSDK global missing/);
  });

  await check('the test chip runs in its own window page', async () => {
    const p = await context.newPage();
    await p.goto(`${url}?plugin=tally&surface=chip&params=${encodeURIComponent(JSON.stringify({ route: '/start' }))}`);
    await p.waitForSelector('#chip-window [data-chip-frame-slot="tally"]', { timeout: 15000 });
    await chipView(p, 'tally').locator('#tally-count').waitFor({ timeout: 15000 });
    assert.equal(await p.textContent('#chip-window h1'), 'Tally');
    await shot(p, 'chips-tally-window.png');
    await p.close();
  });

  await check('a catalog event on the stream syncs the chips again', async () => {
    const before = Number(await ask('count GET /v1/modules'));
    assert.equal(await ask('push catalog {}'), 'ok');
    for (let i = 0; i < 100 && Number(await ask('count GET /v1/modules')) <= before; i++) await sleep(100);
    assert.ok(Number(await ask('count GET /v1/modules')) > before);
  });

  await check('the usage counts per user and day reach the team server', async () => {
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    const bodies = await bodiesOf('POST /v1/plugin-metrics/tally/counts');
    const sent = JSON.parse(bodies[0]);
    assert.equal(sent.day, new Date().toISOString().slice(0, 10));
    assert.ok(sent.counts.opened >= 1, JSON.stringify(sent));
    // One send posts every bucket in turn; the hub's own views count in "_core".
    const core = await bodiesOf('POST /v1/plugin-metrics/_core/counts');
    assert.ok(Object.keys(JSON.parse(core[0]).counts).some((name) => name.startsWith('tab.')), core[0]);
    await page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    });
  });

  await check('"Add chips" lists what the team server offers and switches a chip', async () => {
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    await page.getByRole('button', { name: 'Add chips' }).click();
    const list = page.getByRole('list', { name: 'Chips your server offers' });
    await list.waitFor({ timeout: 10000 });
    const rows = await list.locator('li').evaluateAll((all) => all.map((li) => li.dataset.chipId));
    assert.deepEqual(rows, ['tally', 'wonky']);
    await shot(page, 'chips-add-chips.png');
    await page.locator('li[data-chip-id="wonky"] .company-name').click();
    assert.deepEqual((await bodiesOf('PUT /v1/modules/wonky/state')).map((b) => JSON.parse(b)), [{ enabled: false }]);
    await page.getByRole('button', { name: 'Done' }).click();
  });

  await check('a rejected token on an ordinary request ends the team-server session', async () => {
    assert.equal(await ask('fault GET /v1/me 401'), 'ok');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 15000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.server.token')), null);
  });
  if (result.failed) console.log(consoleLines.slice(-40).join('\n'));
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed ? 1 : 0);
