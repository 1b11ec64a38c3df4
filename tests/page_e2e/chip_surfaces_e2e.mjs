// A chip's surfaces beside its main view, in Debian's chromium against the
// real headless program and the fake team server: a test chip installed from
// the company's catalogue shows its own Window component, with the window's
// parameters, in a chip window opened for a named surface; its settings view
// is drawn inline on the Settings screen in a frame of the chip's own; and
// when the catalogue offers a new build, the program installs it and the
// chip's frames load the new build without the page loading again. The
// built events chip's own calendar-sync settings are used there as a person
// uses them.
//
// usage: node chip_surfaces_e2e.mjs <novra program> <fake backends program> <ui folder> <interface build> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless, themeShots,
} from './harness.mjs';
import { flowSession, openHub } from './flow_team.mjs';
import { packBuiltChip } from './built_chip.mjs';

const [program, backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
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
const events = packBuiltChip({ uiDir, distDir, root, id: 'events', markers: ['events.calendar-app.own', 'Add to calendar'] });
assert.equal(await ask(`plugin events ${events.manifest.version} ${events.packageFile}`), 'ok');
const eventsEntry = { id: 'events', enabled: true, available: true, latestVersion: events.manifest.version, sha256: events.sha256 };
async function offer(version, revision) {
  const { file, sha256 } = pack(version);
  assert.equal(await ask(`plugin surfaces ${version} ${file}`), 'ok');
  const entry = { id: 'surfaces', enabled: true, available: true, latestVersion: version, sha256 };
  assert.equal(await ask(`catalog ${JSON.stringify({ revision, modules: [entry, eventsEntry] })}`), 'ok');
}
await offer('1.0.0', 1);
await ask('account ana pw-ana');
const { token } = await flowSession(team, 'ana', 'pw-ana');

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
    await themeShots(win, artifacts, 'chip-window-surface');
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
    // The frame follows its slot while the cards settle to their frames'
    // heights; a click that met the frame on its way is pressed again.
    const press = view.locator('#surfaces-press');
    for (let i = 0; i < 5 && (await press.textContent()) === 'Pressed 0'; ++i) {
      await press.click();
      await press.filter({ hasNotText: 'Pressed 0' }).waitFor({ timeout: 2000 }).catch(() => {});
    }
    assert.equal(await press.textContent(), 'Pressed 1');
    await themeShots(page, artifacts, 'settings-chip-view');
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
    // The events chip's settings view asks the team server for the company's
    // calendar app, which is not set up: the browser logs that 404.
    const asked = 'console error: Failed to load resource: the server responded with a status of 404 (Not Found)';
    assert.deepEqual(problems.filter((p) => !p.includes('favicon') && p !== asked), []);
  });
  await check('the events chip\'s calendar sync settings: not connected, no company app, and an app of the person\'s own', async () => {
    // The team server answers 404 for the company's app, which is not set up.
    const card = await openChipSettings().then(() => page.locator('.setting-card[data-chip-settings="events"]'));
    await card.waitFor({ timeout: 30000 });
    assert.equal(await card.locator('.setting-title').textContent(), 'Events › Calendar sync');
    const view = page.frameLocator('iframe[data-chip-frame="events"][data-shown="true"]').locator('[data-chip-view="events"]');
    await view.locator('[data-calendar="not-connected"]').waitFor({ timeout: 20000 });
    assert.match(await view.locator('[data-app]').textContent(), /no Microsoft app for calendar sync yet/);
    assert.equal(await view.getByRole('button', { name: 'Connect my calendar' }).isDisabled(), true);
    const form = view.getByRole('form', { name: 'Your own Microsoft app' });
    await form.getByLabel('Application (client) id').fill('a&redirect_uri=x');
    await form.getByRole('button', { name: 'Save my app' }).click();
    assert.equal(await view.getByRole('alert').textContent(), "The app's client id is letters, digits and dashes, as the app registration shows it.");
    await form.getByLabel('Directory (tenant)').fill('me.onmicrosoft.com');
    await form.getByLabel('Application (client) id').fill('0f1e-22');
    await form.getByRole('button', { name: 'Save my app' }).click();
    await view.locator('[data-app="own"]').waitFor({ timeout: 5000 });
    assert.match(await view.locator('[data-app="own"]').textContent(), /through your own \(me\.onmicrosoft\.com\)/);
    assert.equal(await view.getByRole('button', { name: 'Connect my calendar' }).isDisabled(), false);
    await themeShots(page, artifacts, 'settings-events-calendar');
    // Kept for the chip on this computer: the page loaded again still has it.
    await page.reload();
    await openChipSettings();
    await view.locator('[data-app="own"]').waitFor({ timeout: 30000 });
    assert.equal(await view.getByLabel('Application (client) id').inputValue(), '0f1e-22');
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
