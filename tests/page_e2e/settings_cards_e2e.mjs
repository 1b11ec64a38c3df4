// The Settings cards that reach the team server and the program, in the
// real program headless through its page in Debian's chromium, signed in to
// the fake team server: a chip added from a file and its switch, tool
// pairing, this device's record and the usage counts of the screen. Each
// change takes effect at once and again after the program and the browser
// restart.
//
// usage: node settings_cards_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, sleep, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const here = path.dirname(new URL(import.meta.url).pathname);

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
await ask('account ana pw-ana');
assert.equal(await ask('sideload true'), 'ok');

const { root, env } = privateEnv('novra-settings-cards-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({ launchAtLogin: false, serverUrl: team }));
// One port for both runs of the program: the browser keeps local storage per origin.
const freePort = () => new Promise((resolve, reject) => {
  const s = net.createServer();
  s.once('error', reject);
  s.listen(0, '127.0.0.1', () => {
    const { port } = s.address();
    s.close(() => resolve(port));
  });
});
env.NOVRA_HEADLESS_PORT = String(await freePort());

// The test chip packed by tar, as a ".chip" file a user picks (its files at
// the top of the archive: the sideload reader looks for "manifest.json").
const chipFile = path.join(root, 'tally.chip');
execFileSync('tar', ['-czf', chipFile, '-C', path.join(here, 'tally_chip'), 'manifest.json', 'ui.js']);

const profile = path.join(root, 'browser');
let headless;
let context;
let firstStart = true;

async function start() {
  headless = await startHeadless([program, '--headless'], env);
  context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args: launchArgs(), viewport: { width: 1280, height: 860 },
  });
  const page = context.pages()[0] ?? await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  await page.goto(`${headless.url}login?token=${headless.token}`);
  if (firstStart) {
    await page.evaluate(() => localStorage.setItem('novra.onboarded.ana', '1'));
    const r = await fetch(`${team}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'ana', password: 'pw-ana' }) });
    const { token } = await r.json();
    await page.goto(`${headless.url}?_clServer=${encodeURIComponent(team)}&_clToken=${token}&_clUser=ana`);
    firstStart = false;
  } else {
    await page.goto(headless.url);
  }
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
const call = (page, command, args = {}) => page.evaluate(([c, a]) => window.__NOVRA_IPC__.invoke(c, a), [command, args]);
const activeIds = async (page) => {
  const snap = await call(page, 'get_snapshot');
  return Array.isArray(snap?.modules?.active) ? snap.modules.active : [];
};
const until = async (what, test, ms = 8000) => {
  for (let t = 0; t < ms; t += 100) {
    if (await test()) return;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
};

const cases = [
  {
    name: 'a chip added from a file, then switched off', group: 'connections',
    change: async (p) => {
      await p.locator('#setting-localchips').waitFor({ timeout: 10000 });
      await p.locator('#setting-localchips input[type="file"]').setInputFiles(chipFile);
      await p.locator('#local-chips [data-chip="tally"]').waitFor({ timeout: 15000 });
      await p.getByText('Local only — on this machine.').waitFor();
      // Switched on at once.
      await until('the chip to be active', async () => (await activeIds(p)).includes('tally'));
      assert.deepEqual(JSON.parse(await stored(p, 'novra.sideload.enabled')), ['tally']);
      await p.getByRole('switch', { name: 'Use Tally' }).locator('xpath=ancestor::label[1]').click();
    },
    effect: async (p) => {
      await p.locator('#local-chips [data-chip="tally"]').waitFor({ timeout: 15000 });
      assert.deepEqual(JSON.parse(await stored(p, 'novra.sideload.enabled')), []);
      assert.equal(await p.getByRole('switch', { name: 'Use Tally' }).isChecked(), false);
      await until('the chip to be inactive', async () => !(await activeIds(p)).includes('tally'));
      const state = await call(p, 'get_plugins_state');
      assert.ok(state.some((c) => c.id === 'tally' && c.sideload === true), JSON.stringify(state));
    },
  },
  {
    name: 'Maya paired with the account', group: 'connections',
    change: async (p) => {
      const maya = p.locator('[data-tool="maya"]');
      await maya.getByRole('button', { name: 'Pair', exact: true }).click();
      await maya.getByText(/^Enter PAIR-\d+ in Maya\.$/).waitFor();
    },
    effect: async (p) => {
      const maya = p.locator('[data-tool="maya"]');
      await maya.getByText('maya on test-host').waitFor({ timeout: 10000 });
      assert.equal(await maya.getByText('Paired on 1 device').count(), 1);
      assert.equal(await p.locator('[data-tool="unreal"]').getByText('Not paired').count(), 1);
    },
  },
  {
    name: 'the usage counts of the screen', group: 'privacy',
    change: async () => {},
    effect: async (p) => {
      // Counted on this device, or already sent to the team server.
      const counted = async () => {
        const local = Object.keys(JSON.parse((await stored(p, 'novra.usage.v1')) ?? '{}'));
        const sent = JSON.parse(await ask('bodies POST /v1/plugin-metrics/_core/counts')).flatMap((b) => Object.keys(JSON.parse(b).counts ?? {}));
        return [...local.map((k) => k.split('|').at(-1)), ...sent];
      };
      await until('the group count', async () => (await counted()).includes('settings.group.privacy'));
    },
  },
];

try {
  let page = await start();
  await check('this device’s record is sent when the hardware is read', async () => {
    await group(page, 'about');
    await page.locator('#device-facts').waitFor({ timeout: 15000 });
    let bodies = [];
    await until('the device record', async () => (bodies = JSON.parse(await ask('bodies PUT /v1/profiles/me/device'))).length > 0);
    const profileRead = await call(page, 'get_device_profile');
    assert.deepEqual(JSON.parse(bodies.at(-1)), profileRead);
    const before = bodies.length;
    await page.getByRole('button', { name: 'Refresh' }).click();
    await until('a second device record', async () => JSON.parse(await ask('bodies PUT /v1/profiles/me/device')).length > before);
  });

  for (const c of cases) {
    await check(`${c.name} takes effect`, async () => {
      await group(page, c.group);
      await c.change(page);
      await c.effect(page);
    });
  }
  await group(page, 'connections');
  await sleep(300);
  await page.screenshot({ path: path.join(artifacts, 'headless-settings-connections-cards.png'), fullPage: true });

  await stop();
  page = await start();
  for (const c of cases) {
    await check(`${c.name} survives a restart`, async () => {
      await group(page, c.group);
      await c.effect(page);
    });
  }

  await check('removing the local chip drops it from the switched-on list and the program', async () => {
    await group(page, 'connections');
    page.once('dialog', (d) => d.accept());
    await page.locator('#local-chips [data-chip="tally"]').getByRole('button', { name: 'Remove' }).click();
    await until('the chip to go', async () => !(await call(page, 'get_plugins_state')).some((c) => c.id === 'tally'));
    assert.deepEqual(JSON.parse(await stored(page, 'novra.sideload.enabled')), []);
  });
} finally {
  await stop().catch(() => {});
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
