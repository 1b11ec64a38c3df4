// The launch intro and the look of the hub, in Debian's chromium against the
// real headless program and the fake team server: the intro plays each of
// its five scenes with the recording the build made; the bell draws every
// kind of notification as a glyph, never as its name; at 600 px the bottom
// bar stays at the foot of the window; each bundled typeface chosen in
// Settings is the one the page draws with; the Graph chip's radios and
// sliders take the theme's colours; at 140 % the avatar stays round.
//
// usage: node intro_and_look_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir> <web build folder>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless } from './harness.mjs';
import { serveStatic } from './static_files.mjs';

const [program, backendsProgram, uiDir, artifacts, distDir] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name) });

const SCENES = [
  ['signin', 'One sign-in for everything.', 960],
  ['home', 'Your day at a glance.', 960],
  ['flow-board', 'Boards that keep the studio moving.', 960],
  ['phone-timeoff', 'Ask for time off from anywhere.', 360],
  ['wiki-search', 'Find what the studio knows.', 960],
];

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-intro-look-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
assert.equal(await ask('account ana@acme.test open-sesame'), 'ok');
// One notification of every kind the bell draws an icon for.
const kinds = ['timeoff_request', 'perf_review', 'payslip_ready', 'incident', 'feedback', 'settings', 'announcement'];
const now = Date.now();
assert.equal(await ask(`notifications ${JSON.stringify(kinds.map((kind, i) => ({
  id: i + 1, kind, title: `A ${kind} notice`, body: '', createdAt: now - 1000 * i, read: false,
})))}`), 'ok');

let browser;
let headless;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(() => localStorage.setItem('novra.onboarded.ana@acme.test', '1'));
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (m) => consoleLines.push(`${m.type()}: ${m.text()}`));
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);

  await check('the intro plays its five scenes, each with its poster and the recording of its screen', async () => {
    await page.getByRole('tab', { name: 'Company server' }).waitFor({ timeout: 20000 });
    await page.evaluate(() => localStorage.setItem('novra.cloud.moveFromStudio', JSON.stringify({ at: Date.now(), email: null, intro: 'pending' })));
    await page.reload();
    for (const [id, title, width] of SCENES) {
      await page.getByRole('heading', { name: title }).waitFor({ timeout: 20000 });
      const video = page.locator(`.scene-${id} video.intro-media`);
      const src = await video.getAttribute('data-video');
      const poster = await video.getAttribute('poster');
      assert.match(src, new RegExp(`^/assets/${id}-[\\w-]+\\.webm$`));
      assert.match(poster, new RegExp(`^/assets/${id}-[\\w-]+\\.png$`));
      // Served over the web, the page plays the asset's own address.
      assert.equal(await video.getAttribute('src'), src);
      // Playing: decoded frames of the size recorded, and time moving on.
      await page.waitForFunction((sel) => {
        const v = document.querySelector(sel);
        return v && v.readyState >= 2 && !v.paused && v.currentTime > 0.3;
      }, `.scene-${id} video.intro-media`, { timeout: 15000 });
      assert.equal(await video.evaluate((v) => v.videoWidth), width);
      const posterWidth = await page.evaluate(async (p) => {
        const img = new Image();
        img.src = p;
        await img.decode();
        return img.naturalWidth;
      }, poster);
      assert.equal(posterWidth, width);
      await shot(page, `intro-scene-${id}.png`);
      await page.getByRole('button', { name: 'Next' }).click();
    }
    await page.getByText('ALL SET').waitFor();
    await page.getByRole('button', { name: 'Open Home' }).click();
  });

  await check('signed in, the bell draws each kind of notification as a glyph, never as its name', async () => {
    await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
    await page.getByLabel('Server address').fill(addresses.team);
    await page.getByLabel('Work email').fill('ana@acme.test');
    await page.getByLabel('Password').fill('open-sesame');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    await page.locator('.sidebar .nav-item[aria-label^="Alerts"]').click();
    await page.locator('#notification-list .notif-row').nth(kinds.length - 1).waitFor({ timeout: 10000 });
    await page.evaluate(() => document.fonts.ready);
    const icons = await page.locator('#notification-list .notif-open .icon').evaluateAll((all) => all.map((e) => ({
      name: e.textContent, width: e.getBoundingClientRect().width, size: parseFloat(getComputedStyle(e).fontSize),
    })));
    assert.equal(icons.length, kinds.length);
    assert.deepEqual(icons.map((i) => i.name),
      ['calendar_month', 'star', 'work', 'shield', 'chat', 'link', 'notifications']);
    // A glyph is one symbol about as wide as the font is high; a name the
    // font lacks is drawn as its letters, many times wider.
    for (const i of icons) assert.ok(i.width <= i.size * 1.5, `${i.name} is drawn ${i.width}px wide at ${i.size}px`);
    const shown = await page.locator('#notification-list').innerText();
    assert.doesNotMatch(shown, /\b(BELL|CALENDAR|BRIEFCASE|bell|calendar|briefcase)\b/);
    await shot(page, 'look-notification-glyphs.png');
    await page.locator('.drawer').getByRole('button', { name: 'Close' }).click();
    await page.locator('.drawer').waitFor({ state: 'detached' });
  });

  await check('at 600 px the bottom bar stays at the foot of the window and the hub fills it, however tall', async () => {
    for (const height of [700, 1000]) {
      await page.setViewportSize({ width: 600, height });
      const bar = page.locator('nav.bottom-bar');
      await bar.waitFor();
      await page.locator('.hub-content').evaluate((c) => c.scrollTo(0, c.scrollHeight));
      await page.mouse.wheel(0, 2000);
      const m = await page.evaluate(() => ({
        bar: document.querySelector('nav.bottom-bar').getBoundingClientRect().bottom,
        hub: document.querySelector('.hub').getBoundingClientRect().height,
        scroll: document.scrollingElement.scrollHeight, inner: innerHeight, y: scrollY,
      }));
      assert.ok(Math.abs(m.bar - m.inner) <= 1, `the bar ends at ${m.bar}, the window at ${m.inner}`);
      assert.ok(Math.abs(m.hub - m.inner) <= 1, `the hub is ${m.hub} tall in a window of ${m.inner}`);
      assert.ok(m.scroll <= m.inner && m.y === 0, `the page itself scrolls (${m.scroll} in ${m.inner}, at ${m.y})`);
      await shot(page, `look-narrow-600x${height}.png`);
    }
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  await check("the Graph chip's radios and sliders are drawn in the theme's colours, not the browser's", async () => {
    // The built-in chips come with the web build: its files served as they are.
    const server = await serveStatic(distDir);
    const web = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    try {
      await web.goto(`http://127.0.0.1:${server.address().port}/?allChips`);
      await web.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
      await web.locator('#chip-tiles .chip-tile[data-chip-id="graph"]').waitFor({ timeout: 20000 });
      await web.evaluate(() => window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: 'graph' } })));
      const view = web.locator('[data-chip-view="graph"]');
      await view.locator('input[type="range"]').first().waitFor({ timeout: 15000 });
      const drawn = await view.evaluate((v) => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--accent)';
        document.body.append(probe);
        const accent = getComputedStyle(probe).color;
        probe.remove();
        const checked = v.querySelector('input[type="radio"]:checked');
        return {
          accent, checkedBorder: getComputedStyle(checked).borderColor,
          appearances: [...v.querySelectorAll('input[type="radio"], input[type="range"]')].map((e) => getComputedStyle(e).appearance),
        };
      });
      assert.equal(drawn.checkedBorder, drawn.accent);
      assert.ok(drawn.appearances.length >= 5 && drawn.appearances.every((a) => a === 'none'), drawn.appearances.join());
      await view.locator('input[type="range"]').first().scrollIntoViewIfNeeded();
      await web.screenshot({ path: path.join(artifacts, 'look-graph-controls.png') });
    } finally {
      await web.close();
      server.close();
    }
  });

  await check('each bundled typeface chosen in Settings is the one the page draws with', async () => {
    await page.locator('.sidebar [data-view="settings"]').click();
    await page.locator('.settings-page[data-group="appearance"]').waitFor();
    for (const [label, family] of [['Space Grotesk', 'Space Grotesk'], ['Bricolage', 'Bricolage Grotesque'], ['JetBrains Mono', 'JetBrains Mono']]) {
      await page.getByRole('radio', { name: label }).locator('xpath=ancestor::label[1]').click();
      await page.waitForFunction((f) => getComputedStyle(document.body).fontFamily.startsWith(`"${f}"`), family);
      // The face comes from the bundle: loaded, from the program's own assets.
      await page.waitForFunction((f) => [...document.fonts].some((face) => face.family.replace(/"/g, '') === f && face.status === 'loaded'),
        family, { timeout: 10000 });
      assert.ok(await page.evaluate((f) => document.fonts.check(`14px "${f}"`), family));
      await shot(page, `look-font-${family.replace(/ /g, '-').toLowerCase()}.png`);
    }
    await page.getByRole('radio', { name: 'Segoe UI' }).locator('xpath=ancestor::label[1]').click();
  });

  await check('at 140 % the avatar stays round', async () => {
    await page.evaluate(() => localStorage.setItem('novra.ui.scale', '1.4'));
    await page.reload();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    // A short window squeezes the sidebar's column, which once pressed the avatar flat.
    for (const height of [820, 300]) {
      await page.setViewportSize({ width: 1280, height });
      const box = await page.getByRole('button', { name: 'Profile and company' }).boundingBox();
      assert.ok(Math.abs(box.width - box.height) < 1, `the avatar is ${box.width} × ${box.height}`);
      await shot(page, `look-scale-140-${height}.png`);
    }
    await page.evaluate(() => localStorage.removeItem('novra.ui.scale'));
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
