// The web build of the interface: the built output served as plain files on
// loopback, with no program and no engine behind it, in Debian's chromium.
// Every built-in chip is opened from the Chips view and must draw its page
// without a console error or a page error; a chip whose module is not in
// this build is listed as skipped by name. A few pages are photographed.
//
// usage: node built_in_chips_e2e.mjs <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, sleep } from './harness.mjs';
import { serveStatic } from './static_files.mjs';

const [uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const shots = path.join(artifacts, 'built-in-chips');
fs.mkdirSync(shots, { recursive: true });

// The 24 built-in chips of the web build.
const CHIPS = [
  'artbag', 'assets', 'bookkeeping', 'bookstack', 'chip-packer', 'crosswords', 'events', 'flow', 'graph', 'hello', 'hr',
  'm365', 'maya-bridge', 'mediagrab', 'org-chart', 'papers', 'portfolio', 'tarnwick', 'stock', 'toolbox', 'unreal',
  'vault-lighting', 'vault', 'wiki',
];
const PHOTOGRAPHED = new Set(['hello', 'chip-packer', 'maya-bridge', 'vault', 'toolbox', 'mediagrab']);

const manifestOf = (id) => JSON.parse(fs.readFileSync(path.join(uiDir, '../chips', id, 'manifest.json'), 'utf8'));
const hasPage = (id) => fs.existsSync(path.join(uiDir, '../chips', id, 'ui.tsx'));

const server = await serveStatic(path.resolve(distDir));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
const problems = [];
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.stack || e.message}`));
  // Nothing leaves the machine: a chip that frames an outside page gets a
  // stand-in for it.
  await page.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname) && /^https?:$/.test(url.protocol),
    (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>outside page</title><p>outside page</p>' }));
  await page.goto(`${origin}/?allChips`);
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });

  await check('the page has no engine and lists the built-in chips in the Chips view', async () => {
    assert.equal(await page.evaluate(() => typeof window.__NOVRA_IPC__), 'undefined');
    const expected = CHIPS.filter((id) => hasPage(id) && manifestOf(id).assetPack !== true).sort();
    // The chips register one after another as their modules load.
    await page.waitForFunction((n) => document.querySelectorAll('#chip-tiles .chip-tile').length >= n, expected.length,
      { timeout: 20000 }).catch(() => {});
    const tiles = await page.locator('#chip-tiles .chip-tile').evaluateAll((els) => els.map((e) => e.dataset.chipId));
    assert.deepEqual([...tiles].sort(), expected);
  });

  await check('every chip module in the build imports nothing', async () => {
    const modules = fs.readdirSync(path.join(distDir, 'assets')).filter((f) => /^ui-[\w-]{8}\.js$/.test(f));
    assert.ok(modules.length >= 1);
    for (const f of modules) {
      const code = fs.readFileSync(path.join(distDir, 'assets', f), 'utf8');
      assert.doesNotMatch(code, /^\s*import[\s{*'"(]/m, `${f} has an import statement`);
      assert.doesNotMatch(code, /\bimport\s*\(/, `${f} has a dynamic import`);
    }
  });

  for (const id of CHIPS) {
    if (!fs.existsSync(path.join(uiDir, '../chips', id, 'manifest.json'))) {
      console.log(`skipped ${id}: not in this build`);
      continue;
    }
    if (manifestOf(id).assetPack === true) {
      console.log(`skipped ${id}: an asset pack, it has no page`);
      continue;
    }
    if (!hasPage(id)) {
      console.log(`skipped ${id}: its page is not in this build`);
      continue;
    }
    await check(`the ${id} chip draws its first screen without an error`, async () => {
      const before = problems.length;
      await page.evaluate((pluginId) => window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId } })), id);
      const view = page.locator(`[data-chip-view="${id}"]`);
      await view.waitFor({ timeout: 15000 });
      await view.locator('h1, h2, [role="heading"]').first().waitFor({ timeout: 15000 });
      // Loads that fail for want of a server settle into their error line.
      await sleep(700);
      assert.equal(await page.locator(`.chip-load-failure`).count(), 0, 'the chip failed to load or to draw');
      if (PHOTOGRAPHED.has(id)) await page.screenshot({ path: path.join(shots, `${id}.png`) });
      assert.deepEqual(problems.slice(before), []);
      await page.locator('.sidebar [data-view="home"]').click();
      await page.locator('.sidebar [data-view="tools"]').click();
      await page.locator('#chip-tiles').waitFor();
    });
  }
} finally {
  await browser.close();
  server.close();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
