// The kit's viewers a chip may test for (ui.stageFeatures), in Debian's
// chromium against the real headless program: a test chip with the vault
// and Substance grants puts a folder with an MP4 take and a Substance
// package made by 7z into its vault, and draws the take compare (two clips
// stepped together), the take's media facts as the program's probe reads
// them, the package's parameters from the program's description of it, and
// the opener, which says why the Player cannot open it here. Screenshots in
// both themes at 1280 and 600 px.
//
// usage: node stage_features_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startHeadless, themeShots } from './harness.mjs';

const [program, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const { root, env } = privateEnv('novra-stage-features-e2e-');
fs.mkdirSync(artifacts, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);

const FEATURES = ['chrome.metro', 'viewChannel', 'env', 'texturesKey', 'modelInfo', 'procedural.shapes', 'materialEditor',
  'renderMetro', 'animation', 'image.tools', 'image.compare', 'video.metro', 'video.compare', 'video.frameStrip', 'sbs.params',
  'sbs.open', 'media.probe'];

function run(argv, cwd) {
  const r = spawnSync(argv[0], argv.slice(1), { cwd, encoding: 'utf8' });
  if (r.status === 0) return true;
  if (process.env.CI === 'true') throw new Error(`${argv[0]} failed: ${r.stderr}`);
  console.log(`SKIP: ${argv[0]} could not make the test files (${r.error?.message ?? r.stderr})`);
  process.exit(0);
}

// The vault folder: a one-second MP4 take and a package with one graph.
const lib = path.join(root, 'lib');
fs.mkdirSync(lib);
run(['ffmpeg', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=24:duration=1', '-c:v', 'mpeg4',
  path.join(lib, 'take.mp4')]);
const src = path.join(root, 'sbs');
fs.mkdirSync(src);
fs.writeFileSync(path.join(src, 'brick.xml'),
  '<sbsdescription><graphs><graph pkgurl="pkg://brick/Brick" label="Brick"><inputs>'
  + '<input identifier="roughness" type="0" default="0.5"><inputgui label="Roughness" widget="slider" group="Surface"><guislider min="0" max="1"/></inputgui></input>'
  + '<input identifier="mortar" type="4" default="1"><inputgui label="Mortar" widget="togglebutton" group="Surface"/></input>'
  + '</inputs><outputs><output identifier="basecolor"><outputgui label="Base Color"><channels><channel names="baseColor"/></channels></outputgui></output>'
  + '</outputs></graph></graphs></sbsdescription>');
run(['7z', 'a', '-bd', '-y', '-t7z', '-m0=LZMA2', path.join(lib, 'brick.sbsar'), 'brick.xml'], src);

// The chip, as installed, with the clip it compares with itself.
const clip = path.join(root, 'clip.webm');
run(['ffmpeg', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=24:duration=1', '-c:v', 'libvpx', '-b:v', '200k', clip]);
const chipDir = path.join(env.NOVRA_DATA_DIR, 'plugins', 'stagekit', '1.0.0');
fs.mkdirSync(chipDir, { recursive: true });
fs.copyFileSync(path.join(here, 'stagekit_chip', 'manifest.json'), path.join(chipDir, 'manifest.json'));
fs.writeFileSync(path.join(chipDir, 'ui.js'), fs.readFileSync(path.join(here, 'stagekit_chip', 'ui.js'), 'utf8')
  .replaceAll('__ROOT__', lib).replaceAll('__CLIP__', `data:video/webm;base64,${fs.readFileSync(clip).toString('base64')}`));

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 900 } })).newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.evaluate(() => localStorage.setItem('novra.preview.allChips', '1'));
  await page.goto(url);
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
  await page.locator('#chip-tiles .chip-tile[data-chip-id="stagekit"]').click({ timeout: 20000 });
  const view = chipView(page, 'stagekit');
  await view.locator('#stage-features').waitFor({ timeout: 20000 });

  await check('the kit lists every viewer feature', async () => {
    assert.deepEqual(JSON.parse(await view.locator('#stage-features').textContent()), FEATURES);
    assert.equal(await view.locator('#stage-failure').count(), 0, await view.locator('#stage-failure').textContent().catch(() => ''));
  });

  await check('video.compare: the two takes step a frame together, side by side or wiped', async () => {
    const compare = view.getByRole('figure', { name: 'Compare takes' });
    const frame = await page.waitForSelector('iframe[data-chip-frame="stagekit"][data-shown="true"]').then((h) => h.contentFrame());
    await frame.waitForFunction(() => [...document.querySelectorAll('.kit-video-compare video')].every((v) => v.readyState >= 1),
      null, { timeout: 20000 });
    for (let i = 0; i < 3; i++) await compare.getByRole('button', { name: 'Next frame' }).click();
    const times = await compare.locator('video').evaluateAll((all) => all.map((v) => v.currentTime));
    assert.ok(Math.abs(times[0] - 3 / 24) < 1e-3, String(times));
    assert.equal(times[1], times[0]);
    assert.equal(await compare.getByLabel('Time').textContent(), '00:00:00:03');
    await compare.getByRole('radio', { name: 'Wipe' }).click();
    await compare.getByRole('slider', { name: 'Wipe between Take 1 and Take 2' }).waitFor();
    assert.match(await compare.locator('[data-take="b"]').getAttribute('style'), /inset\(0(px)? 0(px)? 0(px)? 50%\)/);
  });

  await check('media.probe: the take\'s facts as the program reads them', async () => {
    const facts = view.getByRole('region', { name: 'Take facts' });
    await facts.locator('.kit-facts').waitFor({ timeout: 20000 });
    const rows = Object.fromEntries(await facts.locator('.kit-fact').evaluateAll((all) => all.map((f) => [f.querySelector('dt').textContent, f.querySelector('dd').textContent])));
    assert.equal(rows.Kind, 'video');
    assert.equal(rows.Size, '320 × 180');
    assert.equal(rows['Frame rate'], '24 fps');
    assert.match(rows.Length, /^00:00:01:00 \(1\.00 s\)$/);
  });

  await check('sbs.params: the package\'s inputs by group, each set as a cook takes it, and reset', async () => {
    const params = view.getByRole('region', { name: 'Brick parameters' });
    await params.locator('[data-input="roughness"]').waitFor({ timeout: 20000 });
    assert.equal(await params.locator('legend').textContent(), 'Surface');
    const number = params.getByRole('textbox', { name: 'Roughness, value' });
    assert.equal(await number.inputValue(), '0.5');
    await number.fill('0.75');
    await number.press('Enter');
    await params.getByText('Mortar').click();
    await view.locator('#sbs-values', { hasText: '"roughness":0.75' }).waitFor({ timeout: 5000 });
    assert.deepEqual(JSON.parse(await view.locator('#sbs-values').textContent()), { roughness: 0.75, mortar: false });
    await params.getByRole('button', { name: 'Reset' }).click();
    assert.equal(await view.locator('#sbs-values').textContent(), '{}');
    assert.equal(await number.inputValue(), '0.5');
  });

  await check('sbs.open: the opener says why the Player cannot open the package here', async () => {
    const open = view.getByRole('group', { name: 'Open the brick' });
    await open.getByRole('button', { name: 'Open in Player' }).click();
    await open.getByRole('alert').waitFor({ timeout: 20000 });
    assert.match(await open.getByRole('alert').textContent(), /^Couldn't open it: .+/);
    assert.equal(await open.getByRole('button', { name: 'Open in Designer' }).count(), 0, 'Designer opens team-server files only');
    await themeShots(page, artifacts, 'stage-features', { height: 900, fullPage: true });
  });
} catch (e) {
  result.failed++;
  console.log(`FAILED setup\n${e.stack || e}`);
} finally {
  await browser?.close();
  await headless?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
