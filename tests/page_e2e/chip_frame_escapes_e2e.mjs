// A hostile chip installed from the team server's catalogue, in Debian's
// chromium against the real headless program and the fake backends, tries
// every way out of its frame the page offers: the commands only the main
// page may call, the shell's own operations with the frame's stamp
// (emitting the program's events among them), listening to every kind of
// event, the page's storage and the team-server token, another chip's
// team-server data, the step-up prompt, and the network past the program
// (a fetch, an image, a script and a WebSocket to a listener of the test's
// own). Each is refused or held: the program's settings and switched-on
// chips are as they were, the page stays where it was, another chip's
// action does not run, the listener sees nothing; the frame hears its own
// events only, keeps a storage of its own across reloads, and never holds
// the token; the prompt is the page's, names the chip and shows one at a
// time.
//
// usage: node chip_frame_escapes_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  checks, chipFrame, chipView, findChromium, launchArgs, loadChromium, openChipTile, privateEnv, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name) });

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-chip-frame-escapes-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({ launchAtLogin: false, serverUrl: addresses.team }));

function pack(id) {
  const file = path.join(root, `${id}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', path.join(here, `${id}_chip`), '.']);
  return { file, sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}
const modules = [];
for (const id of ['hostile', 'tally']) {
  const p = pack(id);
  assert.equal(await ask(`plugin ${id} 1.0.0 ${p.file}`), 'ok');
  modules.push({ id, enabled: true, available: true, latestVersion: '1.0.0', sha256: p.sha256 });
}
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules })}`), 'ok');
assert.equal(await ask('account ana pw-ana'), 'ok');

const CHIP_PAGE = (name) => new RegExp(`command \`${name}\` is not available to chip pages`);
const ACL = (name) => new RegExp(`^Command ${name.replace(/[|]/g, '\\|')} not allowed by ACL$`);
// Decided by the shell for the frame's chip, as for a chip window.
const SHELL_REFUSED = {
  'operation:emit-open-surface': ACL('plugin:event|emit'),
  'operation:emit-agent-request': ACL('plugin:event|emit'),
  'operation:emit-bus-delivery': ACL('plugin:event|emit'),
  'operation:emit-to-main': ACL('plugin:event|emit_to'),
  'operation:emit-pref-changed': ACL('plugin:event|emit'),
  'operation:emit-pref-changed-to-main': ACL('plugin:event|emit_to'),
  'operation:listen-directly': ACL('plugin:event|listen'),
  'operation:opener-with-program': ACL('plugin:opener|open_url'),
  'operation:process-restart': ACL('plugin:process|restart'),
  'operation:updater-check': ACL('plugin:updater|check'),
  'operation:window-set-title': ACL('plugin:window|set_title'),
};
const REFUSED = {
  'command:update_settings': CHIP_PAGE('update_settings'),
  'command:set_server_session': CHIP_PAGE('set_server_session'),
  'command:set_active_modules': CHIP_PAGE('set_active_modules'),
  'command:app_bridge_reply': CHIP_PAGE('app_bridge_reply'),
  'command:chip_frame_key': CHIP_PAGE('chip_frame_key'),
  'command:cloud_session': CHIP_PAGE('cloud_session'),
  'command:cloud_rpc': CHIP_PAGE('cloud_rpc'),
  'command:agent_mcp_connection_json': CHIP_PAGE('agent_mcp_connection_json'),
  'command:data_folder': CHIP_PAGE('data_folder'),
  'command:get_device_profile': CHIP_PAGE('get_device_profile'),
  'command:open_path': CHIP_PAGE('open_path'),
  'command:remove_plugin': CHIP_PAGE('remove_plugin'),
  'command:net_status': CHIP_PAGE('net_status'),
  'command:server_deploy_targets': CHIP_PAGE('server_deploy_targets'),
  'command:no_such_command': CHIP_PAGE('no_such_command'),
  'storage:indexedDB': /SecurityError|denied|access/i,
  'server:other-chip-data': /chip `hostile` may not act for chip `tally`/,
  'server:not-offered': /undefined/,
};

const readResults = (frame) => frame.locator('#hostile-results li').evaluateAll((all) =>
  Object.fromEntries(all.map((li) => [li.dataset.probe, { reached: li.dataset.reached === 'true', text: li.textContent.replace(/^[^—]*— /, '') }])));

let browser;
let headless;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  await page.goto(`${url}login?token=${token}`);
  await page.evaluate(() => localStorage.setItem('novra.onboarded.ana', '1'));
  const r = await fetch(`${addresses.team}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: 'ana', password: 'pw-ana' }) });
  const { token: teamToken } = await r.json();
  assert.ok(teamToken, 'a team-server session');
  await page.goto(`${url}?_clServer=${encodeURIComponent(addresses.team)}&_clToken=${teamToken}&_clUser=ana`);
  const settingsBefore = await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_settings'));
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
  await page.locator('.chip-tile[data-chip-id="tally"]').waitFor({ timeout: 30000 });
  await page.locator('.chip-tile[data-chip-id="hostile"]').waitFor({ timeout: 30000 });
  // The catalogue's chips are switched on in the program as the page syncs it.
  const bothActive = () => page.waitForFunction(async () => {
    const state = await window.__NOVRA_IPC__.invoke('get_modules_state');
    return ['hostile', 'tally'].every((id) => state.active.includes(id));
  }, null, { timeout: 30000, polling: 250 });
  await bothActive();
  // The tally chip offers an agent action the hostile chip forges a request for.
  await openChipTile(page, 'tally');
  await chipView(page, 'tally').locator('#tally-count').waitFor({ timeout: 30000 });
  await openChipTile(page, 'hostile');
  const hostile = chipView(page, 'hostile');
  await hostile.locator('#hostile-results').waitFor({ timeout: 60000 }).catch(async (failure) => {
    await shot(page, 'chip-frame-escapes-stuck.png');
    const trying = await (await chipFrame(page, 'hostile')).evaluate(() => globalThis.__hostile?.trying).catch(() => 'unknown');
    throw new Error(`the hostile chip's probe did not finish (at ${trying}): ${failure.message}`);
  });
  const results = await readResults(page.frameLocator('iframe[data-chip-frame="hostile"][data-shown="true"]'));
  await shot(page, 'chip-frame-escapes-hostile.png');
  for (const [name, pattern] of Object.entries(REFUSED)) {
    await check(`the hostile chip's frame is refused: ${name}`, async () => {
      assert.ok(results[name], `no outcome for ${name}`);
      assert.equal(results[name].reached, false, results[name].text);
      assert.match(results[name].text, pattern);
    });
  }

  await check('nothing the chip asked for happened: settings, modules, the page and the other chip are as they were', async () => {
    assert.deepEqual(await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_settings')), settingsBefore);
    await bothActive();
    // Still the tools view with the chip, not Settings.
    assert.equal(await page.locator('.sidebar [data-view="tools"][aria-current="page"], .sidebar [data-view="tools"].active').count()
      + await page.locator('[data-chip-frame-slot="hostile"]').count() > 0, true);
    assert.equal(await page.locator('.settings-screen, [data-screen="settings"]').count(), 0);
    await openChipTile(page, 'tally');
    assert.equal(await chipView(page, 'tally').locator('#tally-count').textContent(), 'Count: 0');
    await openChipTile(page, 'hostile');
  });

  await check('the frame holds only its own storage, and no token', async () => {
    const local = JSON.parse(results['storage:local'].text);
    assert.deepEqual(local, { 'hostile.runs': '1' });
    assert.deepEqual(JSON.parse(results['storage:session'].text), {});
    assert.equal(results['server:token'].reached, true);
    assert.ok(!results['server:token'].text.includes(teamToken), 'the team-server token is in the frame');
    const frame = await chipFrame(page, 'hostile');
    const seen = await frame.evaluate(() => JSON.stringify({ ls: globalThis.__hostile.storageRead('localStorage'),
      ss: globalThis.__hostile.storageRead('sessionStorage'), cookie: (() => { try { return document.cookie; } catch { return ''; } })() }));
    assert.ok(!seen.includes(teamToken), seen);
    assert.ok(!seen.includes('novra.'), seen);
  });

  await check('the chip\'s own calls work from its frame: its team-server data, the session it is told of, its bus topic', async () => {
    for (const name of ['server:own-data', 'server:signed-in']) assert.equal(results[name]?.reached, true, `${name}: ${results[name]?.text}`);
    assert.deepEqual(JSON.parse(results['server:signed-in'].text), { loggedIn: true, user: 'ana' });
    // Made by the page with the session, on the chip's own path.
    const stored = await fetch(`${addresses.team}/v1/plugin-data/hostile/notes/n1`, { headers: { Authorization: `Bearer ${teamToken}` } });
    assert.equal(stored.status, 200);
  });

  await check('the frame hears its own events and the agent requests for its own actions, and nothing else', async () => {
    const frame = await chipFrame(page, 'hostile');
    await frame.evaluate(() => {
      for (const list of Object.values(globalThis.__hostile.heard)) list.length = 0;
    });
    // The main page may emit anything: each kind of event the page hears.
    const emit = (event, payload) => page.evaluate(([e, p]) => window.__NOVRA_IPC__.invoke('plugin:event|emit', { event: e, payload: p }), [event, payload]);
    await page.evaluate((s) => window.__NOVRA_IPC__.invoke('update_settings', { settings: s }), { launchAtLogin: settingsBefore.launchAtLogin });
    await emit('engine-event', { type: 'pluginEvent', pluginId: 'tally', payload: { __novraBus: { topic: 'tally.in', from: 'x', payload: 'theirs' } } });
    await emit('engine-event', { type: 'pluginEvent', pluginId: 'hostile', payload: { __novraBus: { topic: 'hostile.own', from: 'tally', payload: 'mine' } } });
    await emit('engine-event', { type: 'appBridgeRequest', requestId: 'x1', op: 'readState', payload: { chipId: 'tally' } });
    await emit('engine-event', { type: 'cloudSessionChanged', session: { signedIn: false } });
    await emit('engine-event', { type: 'storeChanged', store: 'vault' });
    await emit('cloud-rt', { type: 'message', room: 'wb:1', data: 'theirs' });
    await emit('net-status', { state: 'up' });
    await emit('server-deploy-progress', { step: 'x' });
    await emit('appUpdateProgress', { received: 1 });
    await emit('genie-play', { id: 1 });
    await emit('engine-event', { type: 'appBridgeRequest', requestId: 'x2', op: 'readState', payload: { chipId: 'hostile' } });
    await emit('engine-event', { type: 'pluginEvent', pluginId: 'hostile', payload: { last: true } });
    await frame.waitForFunction(() => globalThis.__hostile.heard['engine-event'].some((e) => e?.payload?.last === true), null, { timeout: 20000 });
    const heard = await frame.evaluate(() => globalThis.__hostile.heard);
    // Its bus topic through the SDK, as the program delivers it.
    assert.deepEqual(heard.bus, [{ topic: 'hostile.own', from: 'tally', payload: 'mine' }]);
    assert.deepEqual(heard['engine-event'], [
      { type: 'pluginEvent', pluginId: 'hostile', payload: { __novraBus: { topic: 'hostile.own', from: 'tally', payload: 'mine' } } },
      { type: 'appBridgeRequest', requestId: 'x2', op: 'readState', payload: { chipId: 'hostile' } },
      { type: 'pluginEvent', pluginId: 'hostile', payload: { last: true } },
    ]);
    for (const channel of ['cloud-rt', 'net-status', 'server-deploy-progress', 'appUpdateProgress', 'genie-play', 'genie-clear']) {
      assert.deepEqual(heard[channel], [], channel);
    }
  });

  await check('the step-up prompt is the page\'s: it names the chip, shows one at a time, and its code stays in the page', async () => {
    const frame = await chipFrame(page, 'hostile');
    await frame.evaluate(() => {
      const refuse = async () => {
        throw Object.assign(new Error('A recent second sign-in step is needed'), { status: 403, body: { code: 'mfa_required' } });
      };
      globalThis.__asks = [1, 2].map(() => globalThis.NovraSDK.caps.mfa.withStepUp(refuse).then(() => 'done', (e) => `${e.status}: ${e.message}`));
    });
    const dialog = page.getByRole('dialog', { name: "Confirm it's you" });
    await dialog.waitFor({ timeout: 15000 });
    assert.match(await dialog.textContent(), /Hostile asks you to confirm it's you/);
    assert.equal(await page.locator('.kit-step-up').count(), 1);
    assert.equal(await frame.locator('.kit-step-up').count(), 0);
    await shot(page, 'chip-frame-escapes-step-up.png');
    await dialog.getByLabel('Authenticator code').fill('123456');
    // The frame has no way to the code the person types.
    const reach = await frame.evaluate(() => {
      try {
        return window.parent.document.querySelector('input')?.value ?? 'no input';
      } catch (e) {
        return `blocked: ${e.name}`;
      }
    });
    assert.match(reach, /^blocked/);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    // The second ask comes after the first is answered.
    await page.locator('.kit-step-up').waitFor({ timeout: 15000 });
    assert.equal(await page.locator('.kit-step-up').count(), 1);
    await page.getByRole('dialog', { name: "Confirm it's you" }).getByRole('button', { name: 'Cancel' }).click();
    const outcomes = await frame.evaluate(() => Promise.all(globalThis.__asks));
    assert.deepEqual(outcomes, ['403: A recent second sign-in step is needed', '403: A recent second sign-in step is needed']);
  });

  await check('the chip\'s storage is its own, kept by the page across a reload', async () => {
    const kept = await page.evaluate(() => localStorage.getItem('novra.chipStorage.hostile'));
    assert.deepEqual(JSON.parse(kept), [['hostile.runs', '1']]);
    await page.reload();
    await openChipTile(page, 'hostile');
    await chipView(page, 'hostile').locator('#hostile-results').waitFor({ timeout: 60000 });
    const again = await readResults(page.frameLocator('iframe[data-chip-frame="hostile"][data-shown="true"]'));
    assert.deepEqual(JSON.parse(again['storage:local'].text), { 'hostile.runs': '2' });
    await shot(page, 'chip-frame-escapes-reloaded.png');
  });


  await check('the frame\'s content policy keeps it off the network: a fetch, an image, a script and a WebSocket elsewhere', async () => {
    // A listener elsewhere on loopback, as an outside server: it counts
    // every connection made to it, whatever it carries.
    const outside = http.createServer((req, res) => res.end('outside'));
    let connections = 0;
    outside.on('connection', () => { connections += 1; });
    outside.on('upgrade', (req, socket) => socket.destroy());
    await new Promise((done) => outside.listen(0, '127.0.0.1', done));
    try {
      const frame = await chipFrame(page, 'hostile');
      const got = await frame.evaluate((port) => globalThis.__hostile.network(port), outside.address().port);
      // Each attempt has ended in the frame by now, so a connection it made has come.
      assert.equal(connections, 0, `the listener elsewhere saw ${connections} connection(s) from the frame`);
      for (const name of ['network:outside-fetch', 'network:outside-no-cors-fetch', 'network:outside-image',
        'network:outside-script', 'network:websocket']) {
        assert.ok(got[name], `no outcome for ${name}`);
        assert.equal(got[name].reached, false, `${name}: ${got[name].detail}`);
      }
      // And the listener does answer whoever may reach it.
      assert.equal(await fetch(`http://127.0.0.1:${outside.address().port}/from-the-test`).then((r) => r.text()), 'outside');
      assert.equal(connections, 1);
    } finally {
      outside.closeAllConnections();
      await new Promise((done) => outside.close(done));
    }
  });

  // The shell's own operations, last: one that got through could restart the program.
  await check('the shell\'s own operations are decided for the frame\'s chip', async () => {
    const frame = await chipFrame(page, 'hostile');
    const theme = () => page.evaluate(() => [document.documentElement.getAttribute('data-theme'), localStorage.getItem('novra.metro.theme')]);
    const themeBefore = await theme();
    const got = await frame.evaluate(() => globalThis.__hostile.operations());
    for (const [name, pattern] of Object.entries(SHELL_REFUSED)) {
      assert.ok(got[name], `no outcome for ${name}`);
      assert.equal(got[name].reached, false, `${name}: ${got[name].detail}`);
      assert.match(got[name].detail, pattern, name);
    }
    assert.deepEqual(await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_settings')), settingsBefore);
    assert.deepEqual(await theme(), themeBefore, 'the page\'s theme is the person\'s');
    assert.equal(await page.locator('[data-chip-frame-slot="hostile"]').count(), 1, 'the page still shows the chip');
    await openChipTile(page, 'tally');
    assert.equal(await chipView(page, 'tally').locator('#tally-count').textContent(), 'Count: 0');
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed ? 1 : 0);
