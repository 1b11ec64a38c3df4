// The hub's finish, in Debian's chromium against the real headless program
// and the fake team server: a notification opens where it points (a
// settings section, the profile), the headless program offers no window it
// cannot open and is never asked to zoom one, and the details a designer
// would ask for (the chosen Theme segment stands out in the dark theme,
// Profile's buttons stand apart, Settings' back link sits on the left at
// 600 px).
//
// usage: node hub_finish_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
// A picture in the dark theme and one in the light, of the page or of one part of it.
async function shot(page, name, part = page) {
  for (const theme of ['dark', 'light']) {
    await page.evaluate((t) => {
      // As a choice made in another window reaches this one: the page's own look applies it.
      localStorage.setItem('novra.metro.theme', t);
      window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
    }, theme);
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    await part.screenshot({ path: path.join(artifacts, `${name}-${theme}.png`) });
  }
  await page.evaluate(() => {
    localStorage.setItem('novra.metro.theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
  });
}

const { backends, ask, addresses } = await startBackends(backendsProgram);
assert.equal(await ask('account ana@acme.test pw-123456'), 'ok');
const now = Date.now();
assert.equal(await ask(`notifications ${JSON.stringify([
  { id: 11, title: 'Finish pairing Maya', body: '', createdAt: now - 3000, read: false, kind: 'settings', actionSurface: 'settings:studiovpn' },
  { id: 12, title: 'Your profile needs a photo', body: '', createdAt: now - 2000, read: false, target: { kind: 'core', surface: 'profile', route: 'skills' } },
])}`), 'ok');

const { root, env } = privateEnv('novra-hub-finish-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));

let browser;
let headless;
try {
  const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
    'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await context.addInitScript(() => {
    localStorage.setItem('novra.onboarded.ana@acme.test', '1');
    localStorage.setItem('novra.metro.theme', 'dark');
    // A scale of its own, which the page applies as it starts.
    localStorage.setItem('novra.ui.scale', '1.1');
  });
  const page = await context.newPage();
  const shellCalls = [];
  page.on('request', (r) => {
    if (r.url().includes('/ipc/plugin:')) shellCalls.push(decodeURIComponent(new URL(r.url()).pathname));
  });
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);
  await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
  await page.getByLabel('Server address').fill(addresses.team);
  await page.getByLabel('Work email').fill('ana@acme.test');
  await page.getByLabel('Password').fill('pw-123456');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.hub').waitFor({ timeout: 20000 });

  const bell = () => page.locator('.sidebar').getByRole('button', { name: /Notifications|Alerts/ }).first();
  const drawerEntry = (title) => page.getByRole('dialog').getByText(title);
  await check('a settings notification opens Settings at its section', async () => {
    await bell().click();
    await drawerEntry('Finish pairing Maya').click({ timeout: 20000 });
    await page.locator('.settings[data-section="connections"]').waitFor({ timeout: 10000 });
    await page.locator('#setting-studiovpn.highlight').waitFor({ timeout: 5000 });
    await shot(page, 'finish-settings-1280');
  });

  await check('a profile notification opens the profile, not Home', async () => {
    await bell().click();
    await drawerEntry('Your profile needs a photo').click({ timeout: 20000 });
    await page.locator('.hub[data-view="profile"]').waitFor({ timeout: 10000 });
  });

  await check('headless, Settings offers no window for chips and the page is never zoomed by the shell', async () => {
    await page.locator('.sidebar [data-view="settings"]').click();
    await page.locator('.settings-group[data-group="general"]').click();
    await page.locator('#setting-launch').waitFor();
    assert.equal(await page.locator('#setting-chipopen').count(), 0);
    assert.equal(shellCalls.filter((c) => c.includes('set_webview_zoom')).length, 0, shellCalls.join(', '));
    // The scale still applies, by the page's own zoom.
    assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('zoom')), '1.1');
  });

  await check('in the dark theme the chosen Theme segment stands out from the others', async () => {
    await page.locator('.settings-group[data-group="appearance"]').click();
    const card = page.locator('#setting-theme');
    await card.waitFor();
    const looks = await card.locator('.segment').evaluateAll((els) => els.map((e) => ({
      selected: e.hasAttribute('data-selected'), bg: getComputedStyle(e).backgroundColor, shadow: getComputedStyle(e).boxShadow,
    })));
    const chosen = looks.find((l) => l.selected);
    const other = looks.find((l) => !l.selected);
    assert.ok(chosen && other, JSON.stringify(looks));
    // Not the near-black of the card behind it: a tint of the accent, with an accent edge.
    // rgb(r, g, b) or, from a colour mix, color(srgb r g b) with parts of 1.
    const scale = chosen.bg.startsWith('color(') ? 255 : 1;
    const [r, , b] = chosen.bg.match(/[\d.]+/g).map((v) => Number(v) * scale);
    assert.ok(r - b > 20 && r > 40, `chosen ${chosen.bg}`);
    assert.notEqual(chosen.shadow, 'none');
    await shot(page, 'finish-theme', card);
  });

  await check('at 600 px the Settings back link sits on the left', async () => {
    await page.setViewportSize({ width: 600, height: 820 });
    const back = page.getByRole('button', { name: '‹ Settings' });
    await back.waitFor({ timeout: 10000 });
    const pageBox = await page.locator('.settings-page').boundingBox();
    const box = await back.boundingBox();
    assert.ok(box.x - pageBox.x < 4, `back link at ${box.x}, page at ${pageBox.x}`);
    assert.ok(box.width < pageBox.width / 2, `back link ${box.width} wide`);
    await shot(page, 'finish-settings-600');
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  await check('on Profile, Undo changes and Save stand apart', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('novra:open-profile', { detail: 'details' })));
    const undo = page.getByRole('button', { name: 'Undo changes' });
    await undo.waitFor({ timeout: 20000 });
    const save = page.getByRole('button', { name: 'Save', exact: true });
    const [a, b] = [await undo.boundingBox(), await save.boundingBox()];
    assert.ok(b.x - (a.x + a.width) >= 8, `gap ${b.x - (a.x + a.width)}`);
    await shot(page, 'finish-profile-1280');
    await page.setViewportSize({ width: 600, height: 820 });
    await shot(page, 'finish-profile-600');
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  // Right as the theme switches live, the buttons draw as a button made in
  // the same place then draws: none of them keeps the old theme's colours
  // while it fades (or, in WebKit, until the page loads again).
  await check('after a live switch of the theme Profile\'s Add and Undo changes take its colours at once', async () => {
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('novra:open-profile', { detail: 'details' })));
    await page.getByRole('button', { name: 'Undo changes' }).waitFor({ timeout: 20000 });
    for (const theme of ['light', 'dark']) {
      const got = await page.evaluate((t) => {
        localStorage.setItem('novra.metro.theme', t);
        window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
        const of = (b) => {
          const s = getComputedStyle(b);
          return { background: s.backgroundColor, colour: s.color, border: s.borderTopColor };
        };
        const out = { theme: document.documentElement.dataset.theme };
        for (const name of ['Add', 'Undo changes']) {
          const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === name);
          const fresh = document.createElement('button');
          fresh.className = b.className;
          b.parentElement.append(fresh);
          out[name] = { drawn: of(b), fresh: of(fresh) };
          fresh.remove();
        }
        return out;
      }, theme);
      assert.equal(got.theme, theme);
      for (const name of ['Add', 'Undo changes']) assert.deepEqual(got[name].drawn, got[name].fresh, `${name} in the ${theme} theme`);
      if (theme === 'light') assert.equal(got.Add.drawn.background, 'rgb(239, 238, 235)');
    }
    await shot(page, 'finish-profile-switched');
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
