// A person who works by keyboard or with a screen reader, in Debian's
// chromium against the real headless program and the fake cloud: sign-in,
// the company picker, each sidebar entry, a dialog and a chip by keyboard
// alone, with where the focus lands after each step; axe-core's WCAG 2.1 A
// and AA rules on every screen of the hub and of a chip in both themes; the
// working area at 200 % zoom.
//
// usage: node accessibility_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, quiet, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const axeSource = fs.readFileSync(createRequire(path.resolve(uiDir, 'package.json')).resolve('axe-core/axe.min.js'), 'utf8');
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (p, name) => p.screenshot({ path: path.join(artifacts, name) });

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-a11y-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member', setup_completed: true };
const north = { org_id: '5f0e2a19-7c3d-4e61-8b2a-3c4d5e6f7a82', name: 'North Lights', role: 'member', setup_completed: true };

// What has the focus, as a person would name it: the element's role or tag,
// its accessible name where it has one, and whether it sits in `within`.
const focused = (p) => p.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { body: true };
  const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 60) ?? '';
  return {
    body: false, tag: el.tagName.toLowerCase(), id: el.id, name, view: el.getAttribute('data-view'),
    inSidebar: !!el.closest('.sidebar'), inMain: !!el.closest('main'), inDialog: !!el.closest('[role="dialog"]'),
    ring: getComputedStyle(el).outlineStyle !== 'none' && parseFloat(getComputedStyle(el).outlineWidth) > 0,
  };
});

// Waits until something other than the page itself has the focus (the hub
// hands it on once the screen that held it is gone), or gives up quietly:
// the check that follows says what was found.
const settled = (p) => p.waitForFunction(() => document.activeElement && document.activeElement !== document.body, null, { timeout: 20000 })
  .catch(() => {});

// Waits until the element `selector` matches has the focus (a field or
// dialog takes it as the frame it first shows in is drawn, a closing dialog
// hands it back in the next one), or gives up quietly as settled() does.
const focusOn = (p, selector) => p.waitForFunction((s) => document.activeElement?.matches(s), selector, { timeout: 20000 })
  .catch(() => {});

// axe-core's WCAG 2.1 A and AA rules (label-content-name-mismatch is one of
// them, though axe keeps it among its experimental rules) on the document
// of `target`, a page or a frame; frames are checked on their own.
async function axe(target) {
  await target.evaluate(axeSource);
  return target.evaluate(async () => {
    const r = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      rules: { 'label-content-name-mismatch': { enabled: true } },
      iframes: false,
      resultTypes: ['violations'],
    });
    return r.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.html.slice(0, 160)).slice(0, 4).join(' | ')})`);
  });
}

let browser;
let headless;
let teamRoot = null;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  await page.goto(`${url}login?token=${token}`);
  await page.evaluate(() => {
    localStorage.setItem('novra.cloud.moveFromStudio', '{"at":0,"email":null}');
    localStorage.setItem('novra.onboarded.__anon__', '1');
  });
  await page.goto(url);
  await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });

  await check('keyboard: sign-in and the picker leave the focus on the working area', async () => {
    // The e-mail field has the focus on arrival; Enter sends the code.
    await settled(page);
    let f = await focused(page);
    if (f.name !== 'Work email' && f.id !== 'email') {
      await page.getByRole('tab', { name: 'Novra account' }).focus();
      await page.keyboard.press('Enter');
      await page.getByLabel('Work email').focus();
    }
    await page.keyboard.type('ana@two.test');
    await page.keyboard.press('Enter');
    await page.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies ana@two.test ${JSON.stringify([acme, north])}`), 'ok');
    await focusOn(page, 'input[name="code"]');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'code');
    await page.keyboard.type(await ask('code ana@two.test'));
    await page.keyboard.press('Enter');
    await page.locator('.picker').waitFor({ timeout: 20000 });
    await focusOn(page, '[role="dialog"], [role="dialog"] *');
    f = await focused(page);
    assert.ok(f.inDialog, `the picker takes the focus: ${JSON.stringify(f)}`);
    // Tab to North Lights and choose it with Enter.
    for (let i = 0; i < 10; i++) {
      f = await focused(page);
      if (/North Lights/.test(f.name)) break;
      await page.keyboard.press('Tab');
    }
    assert.match(f.name, /North Lights/);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('.picker') && document.querySelector('#hub-title')?.textContent === 'North Lights',
      null, { timeout: 20000 });
    await settled(page);
    f = await focused(page);
    assert.ok(!f.body, 'the focus stays on the page after choosing a company');
    assert.ok(f.inMain, `the focus lands on the working area: ${JSON.stringify(f)}`);
  });

  await check('keyboard: the skip link is the first stop and leads past the sidebar', async () => {
    // From the top of a fresh load, as a keyboard user meets the window.
    await page.reload();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    await page.locator('a.skip-link').waitFor({ state: 'attached' });
    await quiet(page);
    await page.keyboard.press('Tab');
    const link = await focused(page);
    assert.equal(link.name, 'Skip to content', await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 300)));
    assert.ok(await page.locator('a.skip-link').isVisible(), 'the skip link shows while it has the focus');
    await shot(page, 'a11y-skip-link.png');
    await page.keyboard.press('Enter');
    const f = await focused(page);
    assert.ok(f.inMain && !f.inSidebar, `Enter on the skip link moves to the working area: ${JSON.stringify(f)}`);
    const landmarks = await page.evaluate(() => Array.from(document.querySelectorAll('nav, main, header, footer, [role="banner"], [role="contentinfo"]'))
      .filter((e) => e.offsetParent !== null).map((e) => `${e.tagName.toLowerCase()}:${e.getAttribute('aria-label') ?? ''}`));
    assert.ok(landmarks.some((l) => l.startsWith('nav:')), `a navigation landmark: ${landmarks}`);
    assert.ok(landmarks.some((l) => l.startsWith('main')), `a main landmark: ${landmarks}`);
  });

  // Enter on each sidebar entry: the entry keeps the focus and its screen shows.
  const entries = [
    { view: 'tools', label: 'Chips' }, { view: 'settings', label: 'Settings' }, { view: 'support', label: 'Help & support' },
    { view: 'home', label: 'Home' },
  ];
  for (const e of entries) {
    await check(`keyboard: Enter on ${e.label} in the sidebar keeps the focus on it`, async () => {
      await page.locator(`.sidebar [data-view="${e.view}"]`).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((v) => document.querySelector('.hub')?.getAttribute('data-view') === v, e.view);
      await settled(page);
      const f = await focused(page);
      assert.ok(!f.body, `the focus did not drop to the page after ${e.label}`);
      assert.equal(f.view, e.view, `the entry keeps the focus: ${JSON.stringify(f)}`);
      assert.ok(f.ring, 'with its ring showing');
    });
  }

  await check('keyboard: one round of Tab never stops on the page itself', async () => {
    await page.locator('.sidebar [data-view="settings"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('.hub')?.getAttribute('data-view') === 'settings');
    const stops = [];
    for (let i = 0; i < 200; i++) {
      await page.keyboard.press('Shift+Tab');
      const f = await focused(page);
      stops.push(f);
      if (f.view === 'settings' && i > 0) break;
    }
    assert.ok(stops.at(-1).view === 'settings', 'Shift+Tab comes round to Settings again');
    assert.equal(stops.filter((s) => s.body).length, 0, 'no stop on the body');
  });

  await check('keyboard: the bell opens its dialog, which takes the focus and gives it back on Escape', async () => {
    await page.locator('.sidebar [data-view="bell"]').focus();
    await page.keyboard.press('Enter');
    await page.getByRole('dialog').waitFor();
    await focusOn(page, '[role="dialog"], [role="dialog"] *');
    let f = await focused(page);
    assert.ok(f.inDialog, `the dialog has the focus: ${JSON.stringify(f)}`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await focusOn(page, '.sidebar [data-view="bell"]');
    f = await focused(page);
    assert.equal(f.view, 'bell', `the bell has the focus again: ${JSON.stringify(f)}`);
  });

  // The text fields show their focus with the ring every control has.
  await check('a text field shows a focus ring', async () => {
    await page.locator('.sidebar [data-view="settings"]').click();
    const field = page.locator('.hub-content input[type="search"], .hub-content input[type="text"]').first();
    await field.waitFor();
    await page.keyboard.press('Tab');
    await field.focus();
    const ring = await field.evaluate((el) => ({ style: getComputedStyle(el).outlineStyle, width: parseFloat(getComputedStyle(el).outlineWidth) }));
    assert.notEqual(ring.style, 'none');
    assert.ok(ring.width >= 2, `ring width ${ring.width}`);
    await shot(page, 'a11y-focus-ring-text-field.png');
  });

  // Every screen of the hub and a chip, in both themes.
  for (const theme of ['dark', 'light']) {
    const screens = ['home', 'tools', 'settings', 'support', 'profile'];
    for (const screen of screens) {
      await check(`axe finds no WCAG 2.1 A/AA violation: ${screen}, ${theme} theme`, async () => {
        await page.evaluate((t) => localStorage.setItem('novra.metro.theme', t), theme);
        await page.goto(url);
        await page.locator('.hub').waitFor({ timeout: 20000 });
        await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
        if (screen === 'profile') {
          await page.getByRole('button', { name: 'Profile and company' }).click();
          await page.getByRole('menuitem', { name: /Profile/ }).first().click();
          await page.waitForFunction(() => document.querySelector('.hub')?.getAttribute('data-view') === 'profile');
        } else {
          await page.locator(`.sidebar [data-view="${screen}"]`).click();
          await page.waitForFunction((v) => document.querySelector('.hub')?.getAttribute('data-view') === v, screen);
        }
        await quiet(page);
        const found = await axe(page);
        await shot(page, `a11y-${screen}-${theme}.png`);
        assert.deepEqual(found, []);
      });
    }
  }

  await check('at 200 % zoom the working area keeps two thirds of the height', async () => {
    // A 1280 by 860 window at 200 % shows 640 by 430 of the page's pixels.
    await page.evaluate(() => localStorage.setItem('novra.metro.theme', 'dark'));
    await page.setViewportSize({ width: 640, height: 430 });
    await page.goto(url);
    await page.locator('.hub').waitFor({ timeout: 20000 });
    for (const screen of ['settings', 'support']) {
      await page.locator('.bottom-bar [data-view="more"]').click();
      await page.getByRole('menuitem', { name: screen === 'settings' ? 'Settings' : 'Help & support' }).click();
      await page.waitForFunction((v) => document.querySelector('.hub')?.getAttribute('data-view') === v, screen);
      await quiet(page);
      const m = await page.evaluate(() => ({
        main: document.querySelector('main').getBoundingClientRect().height, window: window.innerHeight,
        sideways: document.documentElement.scrollWidth > window.innerWidth,
      }));
      await shot(page, `a11y-zoom-200-${screen}.png`);
      assert.ok(m.main >= (2 / 3) * m.window, `${screen}: the working area is ${m.main} of ${m.window} px`);
      assert.equal(m.sideways, false, `${screen}: nothing scrolls sideways`);
    }
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  // A chip, for a member of a team server whose catalog turns one on, in a
  // program of its own (the one above holds a cloud session).
  await ask('account cara pw-cara');
  const teamEnv = privateEnv('novra-a11y-team-e2e-');
  teamRoot = teamEnv.root;
  const tally = path.join(teamRoot, 'tally.tgz');
  execFileSync('tar', ['-czf', tally, '-C', path.join(path.dirname(new URL(import.meta.url).pathname), 'tally_chip'), '.']);
  const sha256 = crypto.createHash('sha256').update(fs.readFileSync(tally)).digest('hex');
  assert.equal(await ask(`plugin tally 1.0.0 ${tally}`), 'ok');
  assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: [{ id: 'tally', enabled: true, available: true, latestVersion: '1.0.0', sha256 }] })}`), 'ok');
  const session = await ask('session cara');
  await headless.stop();
  fs.writeFileSync(path.join(teamEnv.env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({ launchAtLogin: false, serverUrl: addresses.team }));
  headless = await startHeadless([program, '--headless'], teamEnv.env);
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.evaluate(() => localStorage.setItem('novra.onboarded.cara', '1'));
  const openTeam = async () => {
    await page.goto(`${headless.url}?_clServer=${encodeURIComponent(addresses.team)}&_clToken=${session}&_clUser=cara`);
    await page.locator('.hub').waitFor({ timeout: 20000 });
  };

  await check('keyboard: a chip opens from its tile and takes the focus', async () => {
    await openTeam();
    await shot(page, 'a11y-team-hub.png');
    await page.locator('.sidebar [data-view="tools"]').focus();
    await page.keyboard.press('Enter');
    const tile = page.locator('#chip-tiles .chip-tile').first();
    await tile.waitFor({ timeout: 20000 });
    await tile.focus();
    await page.keyboard.press('Enter');
    await page.locator('.hub-content [data-chip-view], .hub-content [data-chip-frame-slot]').first().waitFor({ timeout: 20000 });
    await settled(page);
    const f = await focused(page);
    assert.ok(!f.body, 'the focus stays on the page after opening a chip');
    assert.ok(f.inMain, `the focus is in the chip's area: ${JSON.stringify(f)}`);
  });

  for (const theme of ['dark', 'light']) {
    await check(`axe finds no WCAG 2.1 A/AA violation: a chip, ${theme} theme`, async () => {
      await page.evaluate((t) => localStorage.setItem('novra.metro.theme', t), theme);
      await openTeam();
      await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
      await page.locator('.sidebar [data-view="tools"]').click();
      await page.locator('#chip-tiles .chip-tile').first().click();
      await page.locator('.hub-content [data-chip-view], .hub-content [data-chip-frame-slot]').first().waitFor({ timeout: 20000 });
      let frame = null;
      const slot = page.locator('iframe[data-chip-frame][data-shown="true"]');
      if (await slot.count() > 0) {
        frame = await (await slot.elementHandle()).contentFrame();
        await frame.locator('[data-chip-view]').first().waitFor({ timeout: 20000 });
      }
      await quiet(page);
      if (frame) await quiet(frame);
      const found = await axe(page);
      if (frame) found.push(...(await axe(frame)).map((v) => `in the chip's frame: ${v}`));
      await shot(page, `a11y-chip-${theme}.png`);
      assert.deepEqual(found, []);
    });
  }
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
  if (teamRoot) fs.rmSync(teamRoot, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
