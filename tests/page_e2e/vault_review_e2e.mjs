// The vault chip's review, sharing, official folders and batch import, and
// the toolbox's storefront order, in the web build (the interface's build
// output served as plain files) against the fake team server, in Debian's
// chromium: a user goes through the screens as they would, and the page
// must not log a console error or throw.
//
// usage: node vault_review_e2e.mjs <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { browserLogArgs, checks, findChromium, launchArgs, loadChromium, startBackends, watchBrowser } from './harness.mjs';

const [backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const shots = path.join(artifacts, 'vault-review');
fs.mkdirSync(shots, { recursive: true });
const browserLog = path.join(shots, 'chromium.log');
fs.rmSync(browserLog, { force: true });
let explain;
const { check, result } = checks({ explain: (e) => explain?.(e) ?? '' });

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.json': 'application/json',
  '.woff': 'font/woff', '.woff2': 'font/woff2', '.ttf': 'font/ttf', '.png': 'image/png', '.wasm': 'application/wasm',
};

function serveStatic(root) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = path.join(root, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(root, 'index.html');
    res.setHeader('Content-Type', TYPES[path.extname(file)] ?? 'application/octet-stream');
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Pictures made by ffmpeg, as an artist's renders would be.
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-vault-review-'));
const picture = (name, source) => {
  const file = path.join(scratch, name);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', source, '-frames:v', '1', '-y', file]);
  return file;
};
const render = picture('hero_render.png', 'testsrc2=size=640x400');
const plate = picture('sky_plate.png', 'mandelbrot=size=320x200');
const batch = [picture('shot_010.png', 'testsrc=size=320x180'), picture('shot_020.jpg', 'smptebars=size=320x180'),
  picture('shot_030.png', 'rgbtestsrc=size=320x180')];

// A Substance package as 7-Zip packs one: its description inside a 7z container.
const sbsar = path.join(scratch, 'Rust_Metal.sbsar');
fs.writeFileSync(path.join(scratch, 'rust.xml'), '<?xml version="1.0"?><sbsdescription><graphs count="1">'
  + '<graph pkgurl="pkg://rust" label="Rust"><outputs count="1"><output identifier="basecolor" uid="1"/></outputs></graph></graphs></sbsdescription>');
execFileSync('7z', ['a', '-bso0', '-bsp0', sbsar, path.join(scratch, 'rust.xml')]);

// A model exported by Blender, for a review over a frame of the 3D view.
const crate = path.join(scratch, 'crate.glb');
execFileSync('blender', ['-b', '--factory-startup', '--python-expr',
  `import bpy; bpy.ops.export_scene.gltf(filepath=${JSON.stringify(crate)}, export_format='GLB')`], { stdio: 'ignore' });

const { backends, ask, addresses } = await startBackends(backendsProgram);
// The studio's catalog switches both chips on; their modules are the web build's own.
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: ['vault', 'toolbox'].map((id) => ({
  id, enabled: true, available: true, latestVersion: JSON.parse(fs.readFileSync(path.join(uiDir, '../chips', id, 'manifest.json'), 'utf8')).version,
})) })}`), 'ok');
assert.equal(await ask(`directory ${JSON.stringify([
  { username: 'ana', displayName: 'Ana Reyes' }, { username: 'ben', displayName: 'Ben Ort' }, { username: 'cai', displayName: 'Cai Lin' },
])}`), 'ok');

assert.equal(await ask(`teams ${JSON.stringify([{ id: 'team-light', name: 'Lighting' }, { id: 'team-anim', name: 'Animation' }])}`), 'ok');

const server = await serveStatic(path.resolve(distDir));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: findChromium(), headless: true,
  args: [...launchArgs(), ...browserLogArgs(browserLog)] });
const watch = watchBrowser(browser, browserLog);
explain = watch.explain;
const problems = [];
const bodies = async (method, prefix) => JSON.parse(await ask(`bodies ${method} ${prefix}`));

try {
  const page = watch.watchPage(await browser.newPage({ viewport: { width: 1400, height: 900 } }));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.stack || e.message}`));
  await page.route((url) => !['127.0.0.1', 'localhost'].includes(url.hostname) && /^https?:$/.test(url.protocol),
    (route) => route.fulfill({ status: 404, body: '' }));

  // The studio server session as a sign-in leaves it, for an administrator.
  await page.goto(`${origin}/?allChips`);
  await page.evaluate(({ url, token }) => {
    localStorage.setItem('novra.server.url', url);
    localStorage.setItem('novra.server.token', token);
    localStorage.setItem('novra.server.user', 'ana');
    localStorage.setItem('novra.server.role', 'admin');
    localStorage.setItem('novra.server.lastAuth', String(Date.now()));
    localStorage.setItem('novra.server.keep', '1');
  }, { url: addresses.team, token: addresses.teamToken });
  await page.reload();
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });

  const openChip = async (id) => {
    await page.locator('.sidebar [data-view="home"]').click({ timeout: 20000 });
    await page.locator('.sidebar [data-view="tools"]').click();
    // The chips register one after another as their modules load, once the
    // first screen is up; on a loaded machine that takes a while after a reload.
    await page.locator(`#chip-tiles .chip-tile[data-chip-id="${id}"]`).waitFor({ timeout: 60000 });
    await page.evaluate((pluginId) => window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId } })), id);
    const view = page.locator(`[data-chip-view="${id}"]`);
    await view.waitFor({ timeout: 15000 });
    return view;
  };

  await check('a render put in the vault is reviewed with pins, a thread and a stroke, saved with its version', async () => {
    await page.evaluate(async ({ render, plate }) => {
      const files = globalThis.NovraSDK.caps.serverFiles;
      await files.upload('vault', 'assets', 'hero', new Uint8Array(render), 'hero_render.png');
      await files.upload('vault', 'assets', 'sky', new Uint8Array(plate), 'sky_plate.png');
    }, { render: [...fs.readFileSync(render)], plate: [...fs.readFileSync(plate)] });
    const view = await openChip('vault');
    await view.getByRole('button', { name: /hero_render\.png/ }).click({ timeout: 15000 });
    await view.getByRole('button', { name: 'Review', exact: true }).click();
    const surface = view.getByTestId('review-surface');
    await surface.locator('img').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="review-surface"] img')?.naturalWidth === 640);
    await surface.scrollIntoViewIfNeeded();
    const box = await surface.boundingBox();
    await page.mouse.click(box.x + box.width * 0.25, box.y + box.height * 0.5);
    await view.getByLabel('Comment on pin 1').fill('The rim light is too hot here.');
    await view.getByRole('button', { name: 'Comment', exact: true }).click();
    await page.mouse.click(box.x + box.width * 0.8, box.y + box.height * 0.2);
    await view.getByLabel('Comment on pin 2').fill('Fine, leave it.');
    await view.getByRole('button', { name: 'Comment', exact: true }).click();
    await view.getByRole('button', { name: 'Resolve' }).click();
    await view.getByRole('button', { name: 'Draw' }).click();
    await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.8);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + box.width * (0.1 + i * 0.04), box.y + box.height * (0.8 - i * 0.02));
    await page.mouse.up();
    await view.getByText('2 pins · 1 open').waitFor();
    await page.screenshot({ path: path.join(shots, 'vault-review.png') });
    await view.getByRole('button', { name: 'Save review' }).click();
    await view.getByText('Review saved with version 1.').waitFor();
    const [saved] = (await bodies('PUT', '/v1/plugin-data/vault/reviews/hero%40v1')).map((b) => JSON.parse(b).body);
    assert.equal(saved.pins.length, 2);
    assert.ok(Math.abs(saved.pins[0].x - 0.25) < 0.01 && Math.abs(saved.pins[0].y - 0.5) < 0.01, JSON.stringify(saved.pins[0]));
    assert.deepEqual(saved.pins.map((p) => [p.n, p.resolved, p.comments.map((c) => c.text)]),
      [[1, false, ['The rim light is too hot here.']], [2, true, ['Fine, leave it.']]]);
    assert.equal(saved.strokes.length, 1);
    assert.ok(saved.strokes[0].points.split(' ').length >= 5);
  });

  await check('the saved review comes back on the same spots when the window is smaller', async () => {
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.reload();
    await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    const view = await openChip('vault');
    await view.getByRole('button', { name: /hero_render\.png/ }).click({ timeout: 15000 });
    await view.getByRole('button', { name: 'Review', exact: true }).click();
    const pin = view.getByRole('button', { name: 'Pin 1' });
    await pin.waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="review-surface"] img')?.naturalWidth === 640);
    await view.getByTestId('review-surface').scrollIntoViewIfNeeded();
    const box = await view.getByTestId('review-surface').boundingBox();
    const at = await pin.boundingBox();
    // A pin's tip (the middle of its lower edge) marks the place.
    assert.ok(Math.abs(at.x + at.width / 2 - (box.x + box.width * 0.25)) < 2, `${JSON.stringify(at)} in ${JSON.stringify(box)}`);
    assert.ok(Math.abs(at.y + at.height - (box.y + box.height * 0.5)) < 2, `${JSON.stringify(at)} in ${JSON.stringify(box)}`);
    await view.getByRole('button', { name: 'Pin 2, resolved' }).click();
    await view.getByText('Fine, leave it.').waitFor();
    await page.setViewportSize({ width: 1400, height: 900 });
  });

  await check('the render is shared with a team and a person, one is revoked, and the server keeps the list', async () => {
    const view = page.locator('[data-chip-view="vault"]');
    await view.getByRole('button', { name: 'Share', exact: true }).click();
    const panel = view.getByRole('region', { name: 'Sharing of hero_render.png' });
    await panel.getByText('Everyone in the studio can open it.').waitFor();
    await panel.getByLabel('Share with').selectOption({ label: 'Lighting' });
    await panel.getByRole('button', { name: 'Share', exact: true }).click();
    await panel.getByText('Shared with Lighting.').waitFor();
    await panel.getByLabel('Share with').selectOption({ label: 'Ben Ort' });
    await panel.getByRole('button', { name: 'Share', exact: true }).click();
    await panel.getByText('Shared with Ben Ort.').waitFor();
    await panel.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'vault-sharing.png') });
    await panel.getByRole('button', { name: 'Revoke Ben Ort' }).click();
    await panel.getByText('Ben Ort no longer has access.').waitFor();
    const sent = (await bodies('PUT', '/v1/plugin-files/vault/assets/hero/acl')).map((b) => JSON.parse(b));
    assert.deepEqual(sent.at(-1), { mode: 'shared', users: [], teams: ['team-light'] });
    // Read back from the server's list after a reload.
    await page.reload();
    await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    const again = await openChip('vault');
    await again.getByRole('button', { name: /hero_render\.png/ }).click({ timeout: 15000 });
    await again.getByRole('button', { name: 'Share', exact: true }).click();
    const list = again.getByRole('list', { name: 'Who has access' });
    await list.waitFor();
    assert.deepEqual(await list.getByRole('listitem').allTextContents(), ['LightingTeamRevoke']);
  });

  await check('an administrator marks a folder official, keeping the server\'s other file settings', async () => {
    const view = page.locator('[data-chip-view="vault"]');
    const panel = view.getByRole('region', { name: 'Official folders' });
    await panel.getByLabel('Folder to mark official').fill('Final Renders');
    await panel.getByLabel('Approved publishers').fill('ana, ben');
    await panel.getByRole('button', { name: 'Mark official' }).click();
    await panel.getByText('Final Renders is official now.').waitFor();
    const sent = (await bodies('PUT', '/v1/plugin-files/vault/config')).map((b) => JSON.parse(b));
    assert.deepEqual(sent.at(-1), { keepVersions: 10, officialFolders: [{ folder: 'Final Renders', publishers: ['ana', 'ben'] }] });
    await view.getByRole('button', { name: 'Final Renders, official folder' }).waitFor();
  });

  await check('a batch goes into the official folder with one failure shown on its file, and its retry', async () => {
    const view = page.locator('[data-chip-view="vault"]');
    await view.getByRole('button', { name: 'Final Renders, official folder' }).click();
    // The server refuses the first file once; the browser logs that refusal.
    assert.equal(await ask('fault POST /v1/plugin-files/vault/assets/ 507'), 'ok');
    await view.getByLabel('Import files').setInputFiles(batch);
    const queue = view.getByRole('region', { name: 'Import queue' });
    await queue.getByText('2 of 3 imported · 1 failed').waitFor({ timeout: 20000 });
    const failedRow = queue.locator('li[data-state="failed"]');
    assert.equal(await failedRow.locator('strong').textContent(), 'shot_010.png');
    assert.match(await failedRow.getByRole('alert').textContent(), /injected/);
    await queue.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(shots, 'vault-import.png') });
    await queue.getByRole('button', { name: 'Try shot_010.png again' }).click();
    await queue.getByText('3 of 3 imported').waitFor({ timeout: 20000 });
    const grid = view.getByRole('list', { name: 'Assets' });
    await grid.getByText('shot_010.png').waitFor();
    assert.deepEqual((await grid.locator('strong').allTextContents()).sort(), ['shot_010.png', 'shot_020.jpg', 'shot_030.png']);
    const placed = (await bodies('PUT', '/v1/plugin-data/vault/placements/')).map((b) => JSON.parse(b).body.folder);
    assert.deepEqual(placed, ['Final Renders', 'Final Renders', 'Final Renders']);
    const refused = problems.filter((p) => /status of 507/.test(p));
    assert.equal(refused.length, 1, JSON.stringify(problems));
    problems.splice(0, problems.length, ...problems.filter((p) => !/status of 507/.test(p)));
  });

  await check('the official folder is shared with a team, every asset in it', async () => {
    const view = page.locator('[data-chip-view="vault"]');
    await view.getByRole('button', { name: 'Share folder' }).click();
    const panel = view.getByRole('region', { name: 'Sharing of the folder Final Renders' });
    await panel.getByText('Changes apply to the 3 assets in it now.').waitFor();
    await panel.getByLabel('Share with').selectOption({ label: 'Animation' });
    await panel.getByRole('button', { name: 'Share', exact: true }).click();
    await panel.getByText('Shared with Animation.').waitFor();
    const sent = (await bodies('PUT', '/v1/plugin-files/vault/assets/')).map((b) => JSON.parse(b))
      .filter((b) => JSON.stringify(b.teams) === '["team-anim"]');
    assert.equal(sent.length, 3);
  });

  await check('someone not approved cannot import into the official folder', async () => {
    await page.evaluate(() => {
      localStorage.setItem('novra.server.user', 'dan');
      localStorage.setItem('novra.server.role', 'member');
    });
    await page.reload();
    await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    const view = await openChip('vault');
    await view.getByRole('button', { name: 'Final Renders, official folder' }).click({ timeout: 15000 });
    assert.equal(await view.getByRole('button', { name: 'Import into Final Renders…' }).isDisabled(), true);
    await view.getByText('Final Renders is an official folder: only its approved publishers add to it.').waitFor();
    assert.equal(await view.getByRole('region', { name: 'Official folders' }).count(), 0);
    await page.screenshot({ path: path.join(shots, 'vault-official.png') });
  });

  // The catalog comes from the program, which the web build does not have:
  // the storefront's order itself is checked by the interface's unit tests.
  await check('the toolbox offers its storefront to administrators only, and says why the catalog is missing', async () => {
    let view = await openChip('toolbox');
    await view.getByRole('tab', { name: 'Tools' }).waitFor({ timeout: 15000 });
    assert.equal(await view.getByRole('tab', { name: 'Storefront' }).count(), 0);
    await page.evaluate(() => {
      localStorage.setItem('novra.server.user', 'ana');
      localStorage.setItem('novra.server.role', 'admin');
    });
    await page.reload();
    await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    view = await openChip('toolbox');
    await view.getByRole('tab', { name: 'Storefront' }).click({ timeout: 15000 });
    await view.getByRole('button', { name: 'Try again' }).waitFor({ timeout: 15000 });
  });

  await check('a Substance material without the desktop app shows a clear no-preview tile', async () => {
    await page.evaluate(async (bytes) => {
      await globalThis.NovraSDK.caps.serverFiles.upload('vault', 'assets', 'rust', new Uint8Array(bytes), 'Rust_Metal.sbsar');
    }, [...fs.readFileSync(sbsar)]);
    const view = await openChip('vault');
    await view.getByRole('button', { name: /Rust_Metal\.sbsar/ }).click({ timeout: 15000 });
    const tile = view.getByRole('img', { name: 'No preview of Rust_Metal.sbsar' });
    await tile.waitFor({ timeout: 15000 });
    assert.match(await tile.textContent(), /made by the Novra desktop app/);
    await page.screenshot({ path: path.join(shots, 'vault-material.png') });
  });

  await check('a model is reviewed over a frame taken from the 3D view, kept with its version', async () => {
    await page.evaluate(async (bytes) => {
      await globalThis.NovraSDK.caps.serverFiles.upload('vault', 'assets', 'crate', new Uint8Array(bytes), 'crate.glb');
    }, [...fs.readFileSync(crate)]);
    const view = await openChip('vault');
    await view.getByRole('button', { name: /crate\.glb/ }).click({ timeout: 15000 });
    await view.getByRole('button', { name: 'Review', exact: true }).click();
    const sizes = view.getByLabel('Take render');
    await sizes.waitFor({ timeout: 30000 });
    // The capture renders in software here, which takes a while on a loaded machine.
    await sizes.getByRole('button').first().click({ timeout: 120000 });
    const surface = view.getByTestId('review-surface');
    await surface.locator('img').waitFor({ timeout: 60000 });
    await surface.scrollIntoViewIfNeeded();
    const box = await surface.boundingBox();
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await view.getByLabel('Comment on pin 1').fill('Bevel this edge.');
    await view.getByRole('button', { name: 'Comment', exact: true }).click();
    await page.screenshot({ path: path.join(shots, 'vault-model-frame.png') });
    await view.getByRole('button', { name: 'Save review' }).click();
    await view.getByText('Review saved with version 1.').waitFor();
    assert.equal(await ask('count POST /v1/plugin-files/vault/review-frames/crate%40v1'), '1');
    const [saved] = (await bodies('PUT', '/v1/plugin-data/vault/reviews/crate%40v1')).map((b) => JSON.parse(b).body);
    assert.deepEqual(saved.pins.map((p) => [p.n, p.comments[0].text]), [[1, 'Bevel this edge.']]);
  });

  await check('no console error or page error on the way', async () => {
    assert.deepEqual(problems, []);
  });
} finally {
  await browser.close();
  server.close();
  backends.stdin.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
