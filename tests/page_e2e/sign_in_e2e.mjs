// The user's first minutes, in Debian's chromium against the real headless
// program and the fake cloud and team server: the splash before any script
// runs, sign-in with an e-mailed code, the company picker, the hub and its
// navigation, sign-out, the team-server sign-in hold and the session
// hand-off by address. The program keeps the cloud session in a real Secret
// Service (gnome-keyring on a private session bus).
//
// usage: node sign_in_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, findChromium, launchArgs, loadChromium, privateEnv, sleep, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name) });

// The fake backends answer one line per command.
const { backends, ask, addresses } = await startBackends(backendsProgram);

const { root, env } = privateEnv('novra-signin-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.goto(`${url}login?token=${token}`);

  // The splash is what the page paints before its module runs: the module
  // is held back until the check is done.
  const splashCases = [
    { name: 'stored light over a dark system', stored: 'light', scheme: 'dark', want: 'light' },
    { name: 'stored dark over a light system', stored: 'dark', scheme: 'light', want: 'dark' },
    { name: '"system" follows a light system', stored: 'system', scheme: 'light', want: 'light' },
    { name: 'nothing stored follows a dark system', stored: null, scheme: 'dark', want: 'dark' },
    { name: 'unreadable storage follows the system', stored: 'unreadable', scheme: 'light', want: 'light' },
    { name: 'nothing readable at all is dark', stored: 'unreadable', scheme: 'light', noMedia: true, want: 'dark' },
  ];
  const colours = {
    dark: { bg: 'rgb(17, 19, 21)', ink: 'rgb(242, 241, 239)', top: 'rgb(255, 128, 94)' },
    light: { bg: 'rgb(244, 243, 241)', ink: 'rgb(27, 29, 31)', top: 'rgb(193, 71, 38)' },
  };
  for (const c of splashCases) {
    await check(`the splash before any script: ${c.name}`, async () => {
      const p = await context.newPage();
      await p.emulateMedia({ colorScheme: c.scheme });
      await p.addInitScript(({ stored, noMedia }) => {
        if (stored === 'unreadable') {
          Object.defineProperty(window, 'localStorage', { get() { throw new Error('denied'); } });
        } else if (stored === null) {
          window.localStorage.removeItem('novra.metro.theme');
        } else {
          window.localStorage.setItem('novra.metro.theme', stored);
        }
        if (noMedia) window.matchMedia = () => { throw new Error('no media queries'); };
      }, { stored: c.stored, noMedia: !!c.noMedia });
      let release;
      const held = new Promise((r) => (release = r));
      await p.route('**/assets/main-*.js', async (route) => { await held; await route.continue(); });
      // The document is not loaded while its module is held back.
      await p.goto(url, { waitUntil: 'commit' });
      await p.waitForSelector('#splash .spinner', { state: 'attached' });
      const seen = await p.evaluate(() => {
        const s = document.querySelector('#splash');
        const spinner = s.querySelector('.spinner');
        const st = getComputedStyle(s);
        const sp = getComputedStyle(spinner);
        return {
          theme: document.documentElement.getAttribute('data-theme'),
          scheme: document.documentElement.style.colorScheme,
          label: s.getAttribute('aria-label'), mark: s.textContent.trim(),
          bg: st.backgroundColor, ink: st.color, top: sp.borderTopColor, size: [sp.width, sp.height],
          duration: sp.animationDuration, timing: sp.animationTimingFunction, gap: st.rowGap,
          reactMounted: document.querySelector('#app').childElementCount,
        };
      });
      if (c.name.startsWith('stored') || c.name === 'nothing readable at all is dark') await shot(p, `splash-${c.want}-${c.stored ?? 'none'}.png`);
      release();
      await p.close();
      assert.deepEqual(seen, {
        theme: c.want, scheme: c.want, label: 'Starting Novra', mark: 'Novra', ...colours[c.want],
        size: ['22px', '22px'], duration: '0.7s', timing: 'linear', gap: '16px', reactMounted: 0,
      });
    });
  }

  // Sign-in with an e-mailed code. Returns once the code was entered.
  async function cloudSignIn(p, email, companies) {
    await p.getByRole('tab', { name: 'Novra account' }).click();
    await p.getByLabel('Work email').fill(email);
    await p.getByRole('button', { name: 'Email me a code' }).click();
    await p.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies ${email} ${JSON.stringify(companies)}`), 'ok');
    const code = await ask(`code ${email}`);
    assert.match(code, /^\d{6}$/);
    await p.getByLabel('Code from the email').fill(code);
    await p.getByRole('button', { name: 'Sign in' }).click();
  }

  const t0 = Date.now();
  await page.goto(url);
  await check('the sign-in screen shows both ways in', async () => {
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });
    console.log(`sign-in screen interactive after ${Date.now() - t0} ms`);
    assert.equal(await page.locator('#splash').count(), 0);
    const tabs = await page.getByRole('tab').allTextContents();
    assert.deepEqual(tabs, ['Novra account', 'Company server']);
    await shot(page, 'headless-sign-in.png');
  });

  const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member' };
  const north = { org_id: '5f0e2a19-7c3d-4e61-8b2a-3c4d5e6f7a82', name: 'North Lights', role: 'member' };

  await check('an e-mail code with one company as member reaches the hub straight away', async () => {
    await cloudSignIn(page, 'ana@acme.test', [acme]);
    await page.locator('.hub').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('.picker').count(), 0);
    assert.equal(await page.textContent('#hub-title'), 'Acme Studio');
    assert.equal(await page.textContent('.hub-footer'), 'Acme Studio');
  });

  await check('the sidebar holds Home, Chips, the bell, Settings and Help & support', async () => {
    const names = await page.locator('.sidebar .nav-item').evaluateAll((all) => all.map((b) => b.getAttribute('aria-label') || b.textContent.trim()));
    assert.deepEqual(names.map((n) => n.replace(/^(home|apps|notifications|settings|help)/, '')),
      ['Home', 'Chips', 'Alerts', 'Settings', 'Help & support']);
    await shot(page, 'headless-hub.png');
  });

  const header = async () => [await page.locator('#hub-eyebrow').textContent().catch(() => null), await page.textContent('#hub-title')];
  await check('each view has its header, reached from the sidebar, by window event and by openSurface', async () => {
    await page.locator('.sidebar [data-view="settings"]').click();
    assert.deepEqual(await header(), ['PERSONAL PREFERENCES', 'make it yours.']);
    await page.locator('.settings-group[data-group="about"]').click();
    await page.waitForFunction(() => document.querySelector('#engine-version')?.textContent === '0.28.0');
    await page.locator('.sidebar [data-view="support"]').click();
    assert.deepEqual(await header(), ['HELP & SUPPORT', 'how can we help?']);
    await page.locator('.sidebar [data-view="tools"]').click();
    assert.deepEqual(await header(), ['0 ACTIVE CHIPS', 'chips.']);
    await page.evaluate(() => window.dispatchEvent(new Event('novra:nav-home')));
    assert.deepEqual(await header(), [null, 'Acme Studio']);
    // The program emits openSurface when a chip window asks for a surface.
    for (const [surface, want] of [['settings', 'make it yours.'], ['not-a-chip-tab', 'Acme Studio'], ['support', 'how can we help?']]) {
      await page.evaluate((s) => window.__NOVRA_IPC__.invoke('hub_open_surface', { surface: s }), surface);
      await page.waitForFunction((t) => document.querySelector('#hub-title')?.textContent === t, want, { timeout: 5000 });
    }
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('novra:open-profile', { detail: 'security' })));
    assert.deepEqual(await header(), ['YOUR WORKSPACE', 'your profile.']);
  });

  await check('at 640 px the sidebar becomes a bottom bar with More', async () => {
    await page.setViewportSize({ width: 640, height: 800 });
    await page.locator('.bottom-bar').waitFor();
    assert.equal(await page.locator('.sidebar').count(), 0);
    await page.locator('.bottom-bar [data-view="more"]').click();
    const items = await page.getByRole('menuitem').allTextContents();
    assert.deepEqual(items.slice(0, 2), ['Settings', 'Help & support']);
    await shot(page, 'headless-hub-640.png');
    await page.getByRole('menuitem', { name: 'Settings' }).click();
    assert.deepEqual(await header(), ['PERSONAL PREFERENCES', 'make it yours.']);
    await page.setViewportSize({ width: 641, height: 800 });
    await page.locator('.sidebar').waitFor();
    assert.equal(await page.locator('.bottom-bar').count(), 0);
    await page.setViewportSize({ width: 1280, height: 820 });
  });

  await check('signing out returns to sign-in and keeps only the appearance', async () => {
    await page.evaluate(() => {
      localStorage.setItem('novra.metro.theme', 'dark');
      localStorage.setItem('novra.home.teamFilter', 'Design');
    });
    await page.getByRole('button', { name: 'Profile and company' }).click();
    // The wipe after a sign-out ends by reloading the page.
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await reloaded;
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });
    const session = await page.evaluate(() => window.__NOVRA_IPC__.invoke('cloud_session'));
    assert.equal(session.signedIn, false);
    // What the reloaded page writes at start (the sidebar pins, the server
    // address from the program's settings, the device's first-start record)
    // aside, only the appearance stays.
    const kept = await page.evaluate(() => Object.keys(localStorage)
      .filter((k) => !k.startsWith('novra.sidebar.') && k !== 'novra.server.url' && k !== 'novra.cloud.moveFromStudio').sort());
    // The appearance is every "novra.metro." key: the theme set above and
    // the company's appearance cached while its company was active.
    assert.ok(kept.includes('novra.metro.theme'), kept.join());
    assert.deepEqual(kept.filter((k) => !k.startsWith('novra.metro.')), []);
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.metro.theme')), 'dark');
  });

  await check('two companies and none active show the company picker', async () => {
    await cloudSignIn(page, 'ben@two.test', [acme, north]);
    await page.locator('.picker').waitFor({ timeout: 20000 });
    assert.equal(await page.textContent('.picker .eyebrow'), 'YOUR COMPANIES');
    assert.deepEqual(await page.locator('.company-name').allTextContents(), ['Acme Studio', 'North Lights']);
    await shot(page, 'headless-company-picker.png');
    await page.getByRole('button', { name: /North Lights/ }).click();
    await page.waitForFunction(() => !document.querySelector('.picker') && document.querySelector('#hub-title')?.textContent === 'North Lights');
    await page.getByRole('button', { name: 'Profile and company' }).click();
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await reloaded;
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });
  });

  await check('a user in no company is asked to create one and can check again', async () => {
    await cloudSignIn(page, 'cleo@new.test', []);
    await page.getByRole('heading', { name: "You're not in a company yet" }).waitFor({ timeout: 20000 });
    assert.equal(await page.getByRole('link', { name: 'Create a company' }).count(), 1);
    assert.equal(await ask(`companies cleo@new.test ${JSON.stringify([{ ...acme, role: 'member' }])}`), 'ok');
    await page.getByRole('button', { name: "I've created one — check again" }).click();
    await page.waitForFunction(() => !document.querySelector('.picker') && document.querySelector('#hub-title')?.textContent === 'Acme Studio',
      null, { timeout: 20000 });
    await page.getByRole('button', { name: 'Profile and company' }).click();
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await reloaded;
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });
  });

  await check('a user who left their company sees the others, and the move from a team server shows the intro once', async () => {
    await cloudSignIn(page, 'dan@left.test', [acme, north]);
    await page.getByRole('button', { name: /Acme Studio/ }).click();
    await page.waitForFunction(() => !document.querySelector('.picker') && document.querySelector('#hub-title')?.textContent === 'Acme Studio',
      null, { timeout: 20000 });
    // Acme lets Dan go; the next start finds the remembered company gone.
    assert.equal(await ask(`companies dan@left.test ${JSON.stringify([north])}`), 'ok');
    await page.reload();
    await page.getByText('YOUR OTHER COMPANIES').waitFor({ timeout: 20000 });
    assert.equal(await page.locator('.hub').count(), 0);
    assert.deepEqual(await page.locator('.company-name').allTextContents(), ['North Lights']);
    await page.getByRole('button', { name: 'Check again' }).click();
    await page.getByRole('button', { name: 'Check again' }).waitFor();
    assert.deepEqual(await page.locator('.company-name').allTextContents(), ['North Lights']);
    await shot(page, 'headless-other-companies.png');
    await page.getByRole('button', { name: /North Lights/ }).click();
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'North Lights', null, { timeout: 20000 });

    // A device whose stored team-server session predates its first start:
    // the session ends, the intro plays once and then the app opens on Home.
    const p = await context.newPage();
    await p.goto(url);
    await p.locator('.hub').waitFor({ timeout: 20000 });
    await p.evaluate(() => {
      localStorage.removeItem('novra.cloud.moveFromStudio');
      localStorage.setItem('novra.server.token', 'old-studio-token');
      localStorage.setItem('novra.server.user', 'Dan@Left.Test');
      localStorage.setItem('novra.server.lastAuth', String(Date.now()));
      localStorage.setItem('novra.server.keep', '1');
    });
    await p.reload();
    await p.getByRole('heading', { name: 'One sign-in for everything.' }).waitFor({ timeout: 20000 });
    const moved = await p.evaluate(() => [JSON.parse(localStorage.getItem('novra.cloud.moveFromStudio')), localStorage.getItem('novra.server.token')]);
    assert.equal(moved[0].email, 'dan@left.test');
    assert.equal(moved[0].intro, 'pending');
    assert.equal(moved[1], null);
    const settled = () => p.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await settled();
    await shot(p, 'headless-launch-intro.png');
    assert.equal(await p.getByRole('button', { name: 'Back' }).isDisabled(), true);
    for (let i = 0; i < 5; i++) await p.getByRole('button', { name: 'Next' }).click();
    await p.getByText('ALL SET').waitFor();
    await settled();
    await shot(p, 'headless-launch-intro-end.png');
    await p.getByRole('button', { name: 'Replay the intro' }).click();
    await p.getByRole('heading', { name: 'One sign-in for everything.' }).waitFor();
    await p.getByRole('button', { name: 'Skip' }).click();
    await p.locator('.hub').waitFor({ timeout: 20000 });
    assert.equal(await p.textContent('#hub-title'), 'North Lights');
    assert.equal(await p.locator('#hub-eyebrow').count(), 0);
    assert.equal(await p.evaluate(() => JSON.parse(localStorage.getItem('novra.cloud.moveFromStudio')).intro), 'seen');
    await p.reload();
    await p.locator('.hub').waitFor({ timeout: 20000 });
    assert.equal(await p.locator('.intro').count(), 0);
    await p.close();

    await page.getByRole('button', { name: 'Profile and company' }).click();
    const reloaded = page.waitForEvent('load', { timeout: 20000 });
    await page.getByRole('menuitem', { name: 'Sign out' }).click();
    await reloaded;
    await page.getByRole('heading', { name: 'Sign in with your work email' }).waitFor({ timeout: 20000 });
  });

  await check('three failed team-server sign-ins disable the button with a countdown', async () => {
    await page.getByRole('tab', { name: 'Company server' }).click();
    await page.getByLabel('Server address').fill(addresses.team);
    await page.getByLabel('Work email').fill('ana@acme.test');
    await page.getByLabel('Password').fill('wrong');
    const button = page.getByRole('button', { name: 'Sign in' });
    for (const left of ['2 attempts left.', '1 attempt left.']) {
      await button.click();
      await page.getByText(left).waitFor({ timeout: 5000 });
    }
    await button.click();
    const hold = page.getByText(/^Too many attempts\. Try again in \d:\d\d\.$/);
    await hold.waitFor({ timeout: 5000 });
    const first = await hold.textContent();
    assert.match(first, /in (5:00|4:5\d)\./);
    assert.equal(await button.isDisabled(), true);
    await sleep(2100);
    assert.notEqual(await hold.textContent(), first);
    assert.equal(await button.isDisabled(), true);
    await shot(page, 'headless-sign-in-hold.png');
  });

  await check('a team-server hand-off by address stores the session and cleans the address', async () => {
    const p = await context.newPage();
    // The team server's own token: the page checks the session with the server.
    await p.goto(`${url}?tab=files&_clServer=${encodeURIComponent(`${addresses.team}/`)}&_clToken=${addresses.teamToken}&_clUser=ana&_clRole=admin`);
    await p.locator('.hub').waitFor({ timeout: 20000 });
    assert.equal(new URL(p.url()).search, '?tab=files');
    const stored = await p.evaluate(() => ['url', 'token', 'user', 'role', 'keep'].map((k) => localStorage.getItem(`novra.server.${k}`)));
    assert.deepEqual(stored, [addresses.team, addresses.teamToken, 'ana', 'member', '1']);
    assert.equal(await p.textContent('.hub-footer'), 'Company server');
    await p.close();
  });

  await check('a build without a cloud says so on the sign-in screen, and how to name one', async () => {
    // No cloudUrl in the settings: the build's own placeholder address applies.
    const bare = privateEnv('novra-signin-nocloud-');
    const other = await startHeadless([program, '--headless'], bare.env);
    try {
      const p = await context.newPage();
      await p.goto(`${other.url}login?token=${other.token}`);
      await p.getByLabel('Work email').fill('ada@example.com');
      await p.getByRole('button', { name: 'Email me a code' }).click();
      const alert = p.getByRole('alert');
      await alert.waitFor({ timeout: 20000 });
      const text = await alert.textContent();
      assert.match(text, /this build has no Novra Cloud configured/);
      assert.match(text, /cloudUrl and cloudPublishableKey in settings\.json/);
      assert.doesNotMatch(text, /resolve/i);
      await shot(p, 'headless-sign-in-no-cloud.png');
      await p.close();
    } finally {
      await other.stop();
      fs.rmSync(bare.root, { recursive: true, force: true });
    }
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
