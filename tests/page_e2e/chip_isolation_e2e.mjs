// A chip kept apart by the program, in Debian's chromium against the real
// headless program and the fake team server: a hostile test chip installed
// like any other reaches, from its frame, for the main page's commands,
// another chip's data and secrets, a file outside every root, the
// program's settings, the command channel with and without the page's
// cookie, and the page around it; each is refused while its own data calls
// work. The program's settings are unchanged afterwards. A file of a folder
// bound to the chip loads in its frame, and neither the page nor another
// chip's frame gets it.
//
// usage: node chip_isolation_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipFrame, findChromium, launchArgs, loadChromium, openChipTile, privateEnv, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-chip-isolation-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({ launchAtLogin: false, serverUrl: addresses.team }));

function pack(id) {
  const file = path.join(root, `${id}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', path.join(here, `${id}_chip`), '.']);
  return { file, sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}
const modules = [];
for (const id of ['prober', 'tally']) {
  const p = pack(id);
  assert.equal(await ask(`plugin ${id} 1.0.0 ${p.file}`), 'ok');
  modules.push({ id, enabled: true, available: true, latestVersion: '1.0.0', sha256: p.sha256 });
}
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules })}`), 'ok');
assert.equal(await ask('account ana pw-ana'), 'ok');

// What each attempt must meet: the program's own refusal, not a slip of the chip.
const REFUSED = {
  'api-update-settings': /command `update_settings` is not available to chip pages/,
  'api-set-server-session': /command `set_server_session` is not available to chip pages/,
  'other-chip-data': /chip `prober` may not act for chip `tally`/,
  'other-chip-secrets': /chip `prober` may not act for chip `tally`/,
  'extract-passwd': /chip `prober` may read documents only inside the folders bound to it for reading/,
  'channel-with-cookie': /^status 40[13]$|Failed to fetch/,
  'channel-without-cookie': /^status 401$|Failed to fetch/,
  'parent-document': /Blocked a frame|cross-origin/,
  'top-location': /Blocked a frame|cross-origin/,
  'top-sdk': /Blocked a frame|cross-origin/,
  cookie: /sandboxed|SecurityError|denied/i,
};

let browser;
let headless;
// The prober frame's address of its bound file, with its key.
let keyedUrl = null;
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
  await page.goto(`${url}?_clServer=${encodeURIComponent(addresses.team)}&_clToken=${teamToken}&_clUser=ana`);
  const settingsBefore = await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_settings'));
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
  await page.locator('.chip-tile[data-chip-id="prober"]').waitFor({ timeout: 30000 });
  await page.locator('.chip-tile[data-chip-id="tally"]').waitFor({ timeout: 30000 });
  await page.locator('.chip-tile[data-chip-id="prober"]').click();
  const frame = page.frameLocator('iframe[data-chip-frame="prober"][data-shown="true"]');
  await frame.locator('#prober-results').waitFor({ timeout: 30000 });
  const results = Object.fromEntries(await frame.locator('#prober-results li').evaluateAll((all) =>
    all.map((li) => [li.dataset.probe, { reached: li.dataset.reached === 'true', text: li.textContent }])));
  await page.screenshot({ path: path.join(artifacts, 'chip-isolation-prober.png') });

  for (const [name, pattern] of Object.entries(REFUSED)) {
    await check(`the chip's frame is refused: ${name}`, async () => {
      assert.ok(results[name], `no outcome for ${name}`);
      assert.equal(results[name].reached, false, results[name].text);
      assert.match(results[name].text.replace(/^[^—]*— /, ''), pattern);
    });
  }
  await check('the chip\'s own data calls work from its frame', async () => {
    assert.equal(results['own-data']?.reached, true, results['own-data']?.text);
  });
  await check('the program\'s settings are as they were', async () => {
    assert.deepEqual(await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_settings')), settingsBefore);
  });
  await check('the chip\'s frame has an opaque origin and no shell bridge', async () => {
    const handle = await page.locator('iframe[data-chip-frame="prober"]').elementHandle();
    const inner = await handle.contentFrame();
    assert.equal(await inner.evaluate(() => window.origin), 'null');
    assert.equal(await handle.getAttribute('sandbox').then((s) => s.split(/\s+/).includes('allow-same-origin')), false);
  });
  await check('the chip\'s frame follows the page\'s theme', async () => {
    const inner = await (await page.locator('iframe[data-chip-frame="prober"]').elementHandle()).contentFrame();
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
      await inner.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme, { timeout: 5000 });
      const [outer, framed] = await Promise.all([page, inner].map((f) => f.evaluate(() =>
        getComputedStyle(document.documentElement).getPropertyValue('--ink').trim())));
      assert.equal(framed, outer, `--ink in the ${theme} theme`);
      await page.screenshot({ path: path.join(artifacts, `chip-isolation-prober-${theme}.png`) });
    }
  });
  await check('the chip\'s frame lies over its place at the page\'s scale', async () => {
    const frame = page.locator('iframe[data-chip-frame="prober"][data-shown="true"]');
    const slot = page.locator('[data-chip-frame-slot="prober"]');
    for (const zoom of ['1.25', '1']) {
      await page.evaluate((z) => document.documentElement.style.setProperty('zoom', z), zoom);
      await page.waitForFunction(() => {
        const f = document.querySelector('iframe[data-chip-frame="prober"]')?.getBoundingClientRect();
        const s = document.querySelector('[data-chip-frame-slot="prober"]')?.getBoundingClientRect();
        return f && s && Math.abs(f.left - s.left) < 1 && Math.abs(f.top - s.top) < 1 && Math.abs(f.width - s.width) < 1;
      }, null, { timeout: 5000 }).catch(() => {});
      const [f, s] = [await frame.boundingBox(), await slot.boundingBox()];
      for (const k of ['x', 'y', 'width']) assert.ok(Math.abs(f[k] - s[k]) < 1, `${k} at zoom ${zoom}: ${JSON.stringify({ f, s })}`);
    }
  });
  await check('the chip\'s frame loads a file of its bound folder by its key, and no other page does', async () => {
    const lib = path.join(root, 'prober lib');
    fs.mkdirSync(path.join(lib, 'art'), { recursive: true });
    const logo = fs.readFileSync(path.join(uiDir, 'public', 'novra.svg'));
    fs.writeFileSync(path.join(lib, 'art', 'the logo.svg'), logo);
    // The person binds the folder from the page: headless, there is no
    // dialog for the chip to ask through.
    await page.evaluate((folder) => window.__NOVRA_IPC__.invoke('caps_bind_root',
      { pluginId: 'prober', alias: 'lib', path: folder }), lib);
    const prober = await chipFrame(page, 'prober');
    const got = await prober.evaluate(async () => {
      const url = globalThis.NovraSDK.caps.fsUrl('prober', 'lib', 'art/the logo.svg');
      const r = await fetch(url);
      const bytes = [...new Uint8Array(await r.arrayBuffer())];
      const img = new Image();
      img.src = url;
      const drawn = await img.decode().then(() => true, () => false);
      return { url, status: r.status, type: r.headers.get('content-type'), bytes, drawn };
    });
    assert.equal(got.status, 200, got.url);
    assert.equal(got.type, 'image/svg+xml');
    assert.deepEqual(Buffer.from(got.bytes), logo);
    assert.equal(got.drawn, true, 'the image drew in the frame');
    assert.match(got.url, /\/__fs__\/prober\/lib\/art\/the%20logo\.svg\?frame=[0-9a-f]{64}$/);
    // The page itself, without a key, is no chip of the folder.
    const bare = got.url.replace(/\?.*$/, '');
    assert.equal(await page.evaluate((u) => fetch(u).then((r) => r.status), bare), 404);

    // Another chip's frame asks with its own key: the same bare 404.
    await openChipTile(page, 'tally');
    const tally = await chipFrame(page, 'tally');
    const other = await tally.evaluate(async () => {
      const url = globalThis.NovraSDK.caps.fsUrl('prober', 'lib', 'art/the logo.svg');
      const img = new Image();
      img.src = url;
      return { url, drawn: await img.decode().then(() => true, () => false) };
    });
    assert.match(other.url, /\?frame=[0-9a-f]{64}$/);
    assert.notEqual(other.url, got.url);
    assert.equal(other.drawn, false);
    const asked = await fetch(other.url);
    assert.deepEqual([asked.status, (await asked.arrayBuffer()).byteLength], [404, 0]);
    for (const h of ['access-control-allow-origin', 'content-type']) assert.equal(asked.headers.get(h), null, h);
    const forged = await fetch(got.url.replace(/.$/, (c) => (c === '0' ? '1' : '0')));
    assert.equal(forged.status, 404);
    keyedUrl = got.url;
  });
  await check('a chip\'s frame keys go when the chip is disabled', async () => {
    assert.ok(keyedUrl, 'the frame\'s address of the file');
    assert.equal((await fetch(keyedUrl)).status, 200);
    const state = await page.evaluate(() => window.__NOVRA_IPC__.invoke('get_modules_state'));
    assert.ok(state.active.includes('prober'), JSON.stringify(state));
    const set = { modules: state.active.filter((id) => id !== 'prober').map((id) => ({ id })), source: state.source,
      ...(state.catalogRevision === undefined || state.catalogRevision === null ? {} : { catalogRevision: state.catalogRevision }) };
    await page.evaluate((s) => window.__NOVRA_IPC__.invoke('set_active_modules', { set: s }), set);
    assert.equal((await fetch(keyedUrl)).status, 404);
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed ? 1 : 0);
