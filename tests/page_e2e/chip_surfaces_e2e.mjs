// A chip's surfaces beside its main view, in Debian's chromium against the
// real headless program and the fake team server: a test chip installed from
// the company's catalogue shows its own Window component, with the window's
// parameters, in a chip window opened for a named surface; its settings view
// is drawn inline on the Settings screen in a frame of the chip's own; and
// when the catalogue offers a new build, the program installs it and the
// chip's frames load the new build without the page loading again.
//
// usage: node chip_surfaces_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';
import { flowSession, openHub } from './flow_team.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);
const { root, env } = privateEnv('novra-chip-surfaces-e2e-');

// The chip's package at a version, its page saying which build it is.
function pack(version) {
  const dir = path.join(root, `surfaces-${version}`);
  fs.mkdirSync(dir);
  const manifest = JSON.parse(fs.readFileSync(path.join(here, 'surfaces_chip', 'manifest.json'), 'utf8'));
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({ ...manifest, version }));
  fs.writeFileSync(path.join(dir, 'ui.js'), fs.readFileSync(path.join(here, 'surfaces_chip', 'ui.js'), 'utf8').replaceAll('__VERSION__', `v${version}`));
  const file = path.join(root, `surfaces-${version}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', dir, '.']);
  return { file, sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
async function offer(version, revision) {
  const { file, sha256 } = pack(version);
  assert.equal(await ask(`plugin surfaces ${version} ${file}`), 'ok');
  const entry = { id: 'surfaces', enabled: true, available: true, latestVersion: version, sha256 };
  assert.equal(await ask(`catalog ${JSON.stringify({ revision, modules: [entry] })}`), 'ok');
}
await offer('1.0.0', 1);
await ask('account ana pw-ana');
const { token } = await flowSession(team, 'ana', 'pw-ana');

async function shots(page, name) {
  for (const width of [1280, 600]) {
    await page.setViewportSize({ width, height: 820 });
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => {
        localStorage.setItem('novra.metro.theme', t);
        window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
      }, theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      // The chip's frame follows the page's look through its channel.
      await chipView(page, 'surfaces').locator(`xpath=ancestor::html[@data-theme="${theme}"]`).waitFor({ timeout: 5000 }).catch(() => {});
      await page.screenshot({ path: path.join(artifacts, `${name}-${width}-${theme}.png`) });
    }
  }
  await page.setViewportSize({ width: 1280, height: 820 });
  await page.evaluate(() => {
    localStorage.setItem('novra.metro.theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
  });
}

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  const problems = await openHub(page, headless, team, token, 'ana');
  const tile = page.locator('#chip-tiles .chip-tile[data-chip-id="surfaces"]');
  await tile.waitFor({ timeout: 30000 });

  await check('a chip window for a named surface shows the chip\'s Window with the window\'s parameters', async () => {
    const win = await context.newPage();
    await win.goto(`${headless.url}?surface=pluginwin&plugin=surfaces&clsurface=export&tab=files&n=2`);
    const view = chipView(win, 'surfaces');
    await view.locator('#surfaces-window[data-surface="export"]').waitFor({ timeout: 20000 });
    assert.equal(await view.locator('#surfaces-params').textContent(), '{"tab":"files","n":"2"}');
    assert.equal(await view.locator('#surfaces-window').textContent(), 'Surfaces v1.0.0 window');
    assert.equal(await win.locator('#chip-surface pre').count(), 0, 'no raw parameters beside the view');
    assert.equal(await win.title(), 'Surfaces');
    await shots(win, 'chip-window-surface');
    await win.close();
  });

  await check('the program\'s own window global names the surface and its parameters as data', async () => {
    const win = await context.newPage();
    await win.addInitScript(() => { window.__novraPluginWin = { plugin: 'surfaces', surface: 'export', params: { ids: [3, 4], deep: { a: 'b' } } }; });
    await win.goto(headless.url);
    const view = chipView(win, 'surfaces');
    await view.locator('#surfaces-window[data-surface="export"]').waitFor({ timeout: 20000 });
    assert.deepEqual(JSON.parse(await view.locator('#surfaces-params').textContent()), { ids: [3, 4], deep: { a: 'b' } });
    await win.close();
  });

  const openChipSettings = async () => {
    await page.locator('.sidebar [data-view="settings"]').click();
    await page.locator('.settings-group[data-group="chips"]').click({ timeout: 20000 });
    return page.locator('.setting-card[data-chip-settings="surfaces"]');
  };

  await check('the chip\'s settings view is on Settings, drawn in a frame of the chip, and works there', async () => {
    const card = await openChipSettings();
    await card.waitFor({ timeout: 20000 });
    assert.equal(await card.locator('.setting-title').textContent(), 'Surfaces › Preferences');
    assert.equal(await card.locator('p.muted').textContent(), 'How Surfaces behaves for you.');
    // Only the well-formed view is offered.
    assert.equal(await page.locator('.setting-card[data-chip-settings="surfaces"]').count(), 1);
    assert.equal(await card.locator('[data-chip-frame-slot="surfaces"][data-surface="settings"]').count(), 1);
    const view = chipView(page, 'surfaces');
    await view.locator('#surfaces-prefs-version').waitFor({ timeout: 20000 });
    assert.equal(await view.locator('#surfaces-prefs-version').textContent(), 'Preferences of Surfaces v1.0.0');
    await view.locator('#surfaces-press').click();
    assert.equal(await view.locator('#surfaces-press').textContent(), 'Pressed 1');
    await shots(page, 'settings-chip-view');
  });

  await check('a new build from the catalogue reaches the chip\'s frames without the page loading again', async () => {
    await page.evaluate(() => { window.__stillThisPage = true; });
    await offer('1.1.0', 2);
    // A focus of the window syncs the catalogue: the program installs the new build.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    const view = chipView(page, 'surfaces');
    await view.locator('#surfaces-prefs-version', { hasText: 'v1.1.0' }).waitFor({ timeout: 45000 });
    assert.equal(await view.locator('#surfaces-press').textContent(), 'Pressed 0');
    assert.equal(await page.evaluate(() => window.__stillThisPage), true);
    // Its main view is the new build too, and the old frames are gone.
    await page.locator('.sidebar [data-view="tools"]').click();
    await tile.click();
    await chipView(page, 'surfaces').locator('#surfaces-version', { hasText: 'Surfaces v1.1.0' }).waitFor({ timeout: 20000 });
    assert.equal(await page.evaluate(() => window.__stillThisPage), true);
    const frames = await page.$$eval('iframe[data-chip-frame="surfaces"]', (all) => all.length);
    assert.ok(frames <= 2, `${frames} frames of the chip`);
  });

  await check('nothing on the page failed', async () => {
    assert.deepEqual(problems.filter((p) => !p.includes('favicon')), []);
  });
} catch (e) {
  result.failed++;
  console.log(`FAILED setup\n${e.stack || e}`);
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
