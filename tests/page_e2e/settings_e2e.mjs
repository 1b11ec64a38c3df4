// Settings in the real program, headless, through its page in Debian's
// chromium: each setting changed from the screen takes effect at once, and
// again after the program and the browser restart; the search finds
// settings by label; each section is photographed.
//
// usage: node settings_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, sleep, startHeadless } from './harness.mjs';

const [program, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const { root, env } = privateEnv('novra-settings-e2e-');
fs.mkdirSync(artifacts, { recursive: true });

// One port for both runs of the program: the browser keeps local storage
// per origin.
const freePort = () => new Promise((resolve, reject) => {
  const s = net.createServer();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
env.NOVRA_HEADLESS_PORT = String(await freePort());

// A chip, so that the notifications card has one to mute.
const chipDir = path.join(env.NOVRA_DATA_DIR, 'plugins', 'demo', '1.0.0');
fs.mkdirSync(chipDir, { recursive: true });
fs.writeFileSync(path.join(chipDir, 'manifest.json'), JSON.stringify({
  schemaVersion: 1, id: 'demo', name: 'Demo Board', version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'ui.js' },
}));
fs.writeFileSync(path.join(chipDir, 'ui.js'), 'export default {};\n');

const profile = path.join(root, 'browser');
let headless;
let context;

async function start() {
  headless = await startHeadless([program, '--headless'], env);
  assert.equal(new URL(headless.url).port, env.NOVRA_HEADLESS_PORT);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args: launchArgs(), viewport: { width: 1280, height: 820 },
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400) console.log(`answer ${r.status()} for ${r.url()}`);
  });
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.evaluate(() => localStorage.setItem('novra.preview.allChips', '1'));
  await page.goto(headless.url);
  await page.locator('.sidebar [data-view="settings"]').click({ timeout: 20000 });
  await page.locator('.settings-page').waitFor();
  return page;
}

async function stop() {
  await context?.close();
  await headless?.stop();
}

const group = async (page, id) => {
  await page.locator(`.settings-group[data-group="${id}"]`).click();
  await page.locator(`.settings-page[data-group="${id}"]`).waitFor();
};
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
const rootStyle = (page, name) => page.evaluate((n) => document.documentElement.style.getPropertyValue(n), name);
// Radios and switches are pressed where a user presses them: on their label.
const press = (page, role, name) => page.getByRole(role, { name }).locator('xpath=ancestor::label[1]').click();
const call = (page, command, args = {}) => page.evaluate(([c, a]) => window.__NOVRA_IPC__.invoke(c, a), [command, args]);

// Each case: the group it lives in, the change a user makes, and what shows
// the change took effect (checked right after, and again after a restart).
const cases = [
  {
    name: 'theme light', group: 'appearance',
    change: (p) => press(p, 'radio', 'Light'),
    effect: async (p) => {
      assert.equal(await p.getAttribute('html', 'data-theme'), 'light');
      assert.equal(await stored(p, 'novra.metro.theme'), 'light');
      assert.equal(await p.getByRole('radio', { name: 'Light' }).isChecked(), true);
    },
  },
  {
    name: 'accent blue, darkened for the light theme', group: 'appearance',
    change: (p) => press(p, 'radio', 'Blue'),
    effect: async (p) => {
      assert.equal(await stored(p, 'novra.metro.accent'), '#68b8ec');
      assert.equal(await rootStyle(p, '--accent-scene'), '#68b8ec');
      const accent = await rootStyle(p, '--accent');
      assert.match(accent, /^#[0-9a-f]{6}$/);
      assert.notEqual(accent, '#68b8ec');
    },
  },
  {
    name: 'canvas espresso', group: 'appearance',
    change: (p) => press(p, 'radio', 'Espresso'),
    effect: async (p) => {
      assert.equal(await rootStyle(p, '--bg'), '#f6f0e8');
      assert.equal(await p.evaluate(() => getComputedStyle(document.querySelector('.setting-card') ?? document.body).getPropertyValue('--card').trim()), '#fffcf7');
    },
  },
  {
    name: 'no background photo', group: 'appearance',
    change: (p) => press(p, 'radio', 'None'),
    effect: async (p) => {
      assert.equal(await p.getAttribute('html', 'data-photo'), null);
      assert.equal(await stored(p, 'novra.metro.backgroundPhoto'), 'none');
    },
  },
  {
    name: 'liquid glass off', group: 'appearance',
    change: (p) => press(p, 'switch', 'See-through panels'),
    effect: async (p) => {
      assert.equal(await p.getAttribute('html', 'data-glass'), null);
      assert.equal(await stored(p, 'novra.metro.liquidGlass'), '0');
    },
  },
  {
    name: 'font JetBrains Mono', group: 'appearance',
    change: (p) => press(p, 'radio', /JetBrains Mono/),
    effect: async (p) => {
      assert.match(await p.evaluate(() => getComputedStyle(document.body).fontFamily), /^"JetBrains Mono"/);
      assert.equal(await stored(p, 'novra.metro.font'), 'mono');
    },
  },
  {
    name: 'display scale 110%', group: 'appearance',
    change: async (p) => {
      await p.getByRole('button', { name: 'Increase scale' }).click();
      await p.getByRole('button', { name: 'Increase scale' }).click();
      await sleep(400);
    },
    effect: async (p) => {
      assert.equal(await stored(p, 'novra.ui.scale'), '1.1');
      assert.equal(await p.textContent('#scale-value'), '110%');
      assert.equal(await p.evaluate(() => document.documentElement.style.zoom), '1.1');
    },
  },
  {
    name: 'launch at login on', group: 'general',
    change: async (p) => {
      await press(p, 'switch', /Open the app when you sign in/);
      await p.waitForFunction(() => window.__NOVRA_IPC__.invoke('get_settings', {}).then((s) => s.launchAtLogin === true));
    },
    effect: async (p) => {
      await p.waitForFunction(() => document.querySelector('#setting-launch input[role="switch"]')?.checked === true);
      assert.equal((await call(p, 'get_settings')).launchAtLogin, true);
      assert.ok(fs.existsSync(path.join(env.XDG_CONFIG_HOME, 'autostart', 'Novra.desktop')));
    },
  },
  {
    name: 'demo chip muted', group: 'notifications',
    change: async (p) => {
      await press(p, 'switch', 'Notifications from Demo Board');
    },
    effect: async (p) => {
      assert.deepEqual(JSON.parse(await stored(p, 'novra.notifications.muted')), ['demo']);
      await p.getByText('Muted — no bell or badge').waitFor({ timeout: 5000 });
    },
  },
  {
    name: 'agent access on', group: 'connections',
    change: async (p) => {
      await p.getByRole('button', { name: 'Turn on' }).first().click();
      await p.waitForFunction(() => window.__NOVRA_IPC__.invoke('agent_mcp_status', {}).then((s) => s.enabled === true));
    },
    effect: async (p) => {
      await p.waitForFunction(() => /^(On|Listening)/.test(document.querySelector('#agent-access-state')?.textContent ?? ''), null, { timeout: 5000 });
      assert.equal((await call(p, 'agent_mcp_status')).enabled, true);
    },
  },
];

try {
  let page = await start();
  await check('each section is reachable and photographed', async () => {
    const ids = await page.locator('.settings-group').evaluateAll((els) => els.map((e) => e.getAttribute('data-group')));
    assert.deepEqual(ids, ['appearance', 'notifications', 'general', 'privacy', 'aiassistants', 'connections', 'studioadmin', 'about']);
    for (const id of ids) {
      await group(page, id);
      await sleep(250);
      await page.screenshot({ path: path.join(artifacts, `headless-settings-${id}.png`), fullPage: true });
    }
  });

  await check('the search finds settings by label and opens the hit', async () => {
    const search = page.getByRole('searchbox', { name: 'Search settings' });
    await search.fill('dark');
    assert.equal(await page.locator('[data-hit]').first().getAttribute('data-hit'), 'theme');
    await search.fill('xylophone');
    await page.getByText('Nothing in Settings matches “xylophone”.').waitFor();
    await search.fill('hardware');
    await page.locator('[data-hit="device"]').click();
    await page.locator('.settings-page[data-group="about"]').waitFor();
    await page.waitForFunction(() => document.querySelector('#setting-device')?.contains(document.activeElement));
  });

  await check('the bell opens the notification settings', async () => {
    await page.getByRole('button', { name: 'Alerts' }).first().click();
    await page.getByRole('button', { name: 'Notification settings' }).click();
    await page.locator('.settings-page[data-group="notifications"]').waitFor();
  });

  for (const c of cases) {
    await check(`${c.name} takes effect`, async () => {
      await group(page, c.group);
      await c.change(page);
      await c.effect(page);
    });
  }
  await page.screenshot({ path: path.join(artifacts, 'headless-settings-changed.png') });

  await stop();
  page = await start();
  for (const c of cases) {
    await check(`${c.name} survives a restart`, async () => {
      await group(page, c.group);
      await c.effect(page);
    });
  }

  await check('restoring the default appearance puts the look back', async () => {
    await group(page, 'appearance');
    await page.getByRole('button', { name: 'Restore default appearance' }).click();
    await sleep(300);
    for (const k of ['novra.metro.theme', 'novra.metro.accent', 'novra.metro.background', 'novra.metro.font', 'novra.metro.backgroundPhoto', 'novra.ui.scale']) {
      assert.equal(await stored(page, k), null, k);
    }
    assert.equal(await stored(page, 'novra.metro.liquidGlass'), '0');
    assert.equal(await rootStyle(page, '--bg'), '');
    assert.equal(await rootStyle(page, '--accent'), '');
    assert.equal(await page.evaluate(() => document.documentElement.style.zoom), '');
  });
} finally {
  await stop().catch(() => {});
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
