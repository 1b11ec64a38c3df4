// The real program, headless, driven through its real main page in Debian's
// chromium with playwright-core: command calls, errors, events, the
// launch-at-login entry, the Chips view's tiles and chip-window pages, and a
// second copy handing over to the first. The hub is reached in preview mode,
// which needs no sign-in.
//
// usage: node headless_page_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, sleep } from './harness.mjs';

const [program, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const { root, env } = privateEnv('novra-e2e-');

// One chip that loads and one whose package lacks its page.
function installChip(id, manifest, files) {
  const folder = path.join(env.NOVRA_DATA_DIR, 'plugins', id, '1.0.0');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'manifest.json'), JSON.stringify(manifest));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), text);
}
const chipManifest = (id, name) => ({
  schemaVersion: 1, id, name, version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'ui.js' },
});
// The demo chip also declares a tab of its own, placed after the Chips tab.
installChip('demo', { ...chipManifest('demo', 'Demo Board'), surfaces: { tab: { id: 'demo-board', label: 'Board', order: 450 } } },
  { 'ui.js': 'export default { Detail: () => null };\n' });
installChip('broken', chipManifest('broken', 'Broken'), {});

const app = spawn(program, ['--headless'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
let stdout = '';
app.stdout.on('data', (d) => (stdout += d));
let browser;
try {
  const discovery = path.join(env.NOVRA_DATA_DIR, 'headless.json');
  for (let i = 0; i < 300 && !fs.existsSync(discovery); i++) await sleep(100);
  const { url, token } = JSON.parse(fs.readFileSync(discovery, 'utf8'));

  await check('discovery file is private and printed', async () => {
    assert.equal(fs.statSync(discovery).mode & 0o777, 0o600);
    assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.match(token, /^[0-9a-f]{64}$/);
    for (let i = 0; i < 50 && !stdout.includes(url); i++) await sleep(100);
    assert.ok(stdout.includes(url), stdout);
    assert.ok(!stdout.includes(token));
  });

  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  // One context, so that the chip-window pages share the main page's login.
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();

  await check('without the token the page is refused', async () => {
    const r = await page.goto(url);
    assert.equal(r.status(), 401);
  });

  // The Chips view of the hub, in preview mode (set below).
  const openChips = async (p) => {
    await p.goto(url);
    await p.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    await p.waitForSelector('#chip-tiles[data-state="ready"]', { timeout: 5000 });
  };

  await check('the main page loads and reaches the engine', async () => {
    await page.goto(`${url}login?token=${token}`);
    assert.equal(new URL(page.url()).pathname, '/');
    assert.equal(await page.title(), 'Novra');
    assert.ok(!page.url().includes(token));
    await page.evaluate(() => localStorage.setItem('novra.preview.allChips', '1'));
    await page.goto(url);
    await page.locator('.sidebar [data-view="settings"]').click({ timeout: 20000 });
    await page.locator('.settings-group[data-group="about"]').click();
    await page.waitForFunction(() => document.querySelector('#engine-version')?.textContent === '0.28.0', null, { timeout: 20000 });
  });

  const calls = await page.evaluate(async () => {
    const ipc = window.__NOVRA_IPC__;
    const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
    const out = {};
    out.version = await settle(ipc.invoke('engine_api_version'));
    out.settings = await settle(ipc.invoke('get_settings', {}));
    out.config = await settle(ipc.invoke('get_host_config'));
    out.unknown = await settle(ipc.invoke('get_setting', {}));
    out.missing = await settle(ipc.invoke('update_settings', {}));
    out.raw = await settle(ipc.invoke('update_settings', new Uint8Array([1, 2, 3]), { headers: { 'X-Novra-Test': '1' } }));
    out.wrongType = await settle(ipc.invoke('update_settings', { settings: { launchAtLogin: 'yes' } }));
    out.event = await new Promise((resolve) => {
      const stop = ipc.listen('engine-event', (e) => {
        if (e.payload.type !== 'settingsChanged') return;
        stop();
        resolve(e.payload);
      });
      ipc.invoke('update_settings', { settings: { launchAtLogin: true } }).then((v) => (out.updated = v));
    });
    await new Promise((r) => setTimeout(r, 100));
    out.snapshot = await settle(ipc.invoke('get_snapshot'));
    return out;
  });

  await check('commands answer', () => {
    assert.deepEqual(calls.version, { ok: '0.28.0' });
    assert.deepEqual(calls.settings, { ok: { launchAtLogin: false } });
    assert.equal(calls.config.ok.appConfig.engineEventName, 'engine-event');
    assert.equal(calls.config.ok.appConfig.desktopDownloadWindowsPath, '');
    assert.equal(calls.snapshot.ok.apiVersion, '0.28.0');
    assert.deepEqual(calls.snapshot.ok.settings, { launchAtLogin: true });
  });
  await check('errors reach the page', () => {
    assert.deepEqual(calls.unknown, { error: 'Command get_setting not found' });
    assert.deepEqual(calls.missing, {
      error: 'invalid args `settings` for command `update_settings`: command update_settings missing required key settings',
    });
    assert.deepEqual(calls.raw, {
      error: 'invalid args `settings` for command `update_settings`: command update_settings expected a value for key settings but the IPC call used a bytes payload',
    });
    assert.match(calls.wrongType.error, /^invalid args `settings` for command `update_settings`: /);
  });
  await check('engine events reach the page', () => {
    assert.deepEqual(calls.event, { type: 'settingsChanged', settings: { launchAtLogin: true } });
    assert.deepEqual(calls.updated, { launchAtLogin: true });
  });
  await check('launch at login wrote the XDG autostart entry', () => {
    const entry = fs.readFileSync(path.join(env.XDG_CONFIG_HOME, 'autostart', 'Novra.desktop'), 'utf8');
    assert.ok(entry.startsWith('[Desktop Entry]\nType=Application\n'), entry);
    assert.ok(entry.includes(`Exec="${fs.realpathSync(program)}"\n`), entry);
  });
  await check('the page follows an engine event', async () => {
    await page.evaluate(() => window.__NOVRA_IPC__.invoke('hub_open_surface', { surface: 'support' }));
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'how can we help?', null, { timeout: 5000 });
  });

  const installed = await page.evaluate(() => window.__NOVRA_IPC__.invoke('plugins_list_installed'));
  await check('installed chips show as tiles, a chip that failed as its reason', async () => {
    await openChips(page);
    const shown = await page.evaluate(() => ({
      tiles: [...document.querySelectorAll('#chip-tiles .chip-tile')].map((t) => ({
        tag: t.tagName, id: t.dataset.chipId, name: t.textContent, icon: !!t.querySelector('svg'),
      })),
      failures: [...document.querySelectorAll('#chip-tiles .chip-failure')].map((f) => f.textContent),
    }));
    assert.deepEqual(shown.tiles, [{ tag: 'BUTTON', id: 'demo', name: 'Demo Board', icon: true }]);
    const broken = installed.find((e) => e.id === 'broken');
    assert.equal(broken.status, 'corrupt', JSON.stringify(installed));
    assert.deepEqual(shown.failures, [`Couldn't load broken: corrupt: ${broken.reason}`]);
  });

  // Each way of opening a tile when chips open in their own windows: what
  // chip_window_open is sent. The headless program has no window to open and
  // refuses it, so the page shows the chip inline; the "window refused" case
  // stands in for a windowed program whose window fails to open.
  const themes = {
    dark: { bg: '#111315', bgRgb: [17, 19, 21], ink: '#f2f1ef', muted: '#9a9fa6', line: '#2b2f34' },
    light: { bg: '#f4f3f1', bgRgb: [244, 243, 241], ink: '#1b1d1f', muted: '#5f6369', line: '#dcd9d4' },
  };
  const genieValues = {
    delayMs: 5, fadeInMs: 120, spring: { stiffness: 170, damping: 22, mass: 1 },
    neckPx: 6, reach: 0.43, curve: 2.6, lead: 3, slices: 37, closeMs: 370,
  };
  const opens = [
    { name: 'pointer click, dark theme', colorScheme: 'dark', press: 'click', genie: 'dark' },
    { name: 'pointer click, light theme', colorScheme: 'light', press: 'click', genie: 'light' },
    { name: 'Enter key', colorScheme: 'dark', press: 'Enter', genie: 'dark' },
    { name: 'reduced motion', colorScheme: 'dark', reducedMotion: 'reduce', press: 'click', genie: null },
    { name: 'script click without a press', colorScheme: 'dark', press: 'script', genie: null },
    { name: 'window refused', colorScheme: 'light', press: 'click', genie: 'light', refuse: true },
    { name: 'inside the app, the default', colorScheme: 'dark', press: 'click', inApp: true },
  ];
  for (const c of opens) {
    await check(`a tile opens its chip (${c.name})`, async () => {
      await page.emulateMedia({ colorScheme: c.colorScheme, reducedMotion: c.reducedMotion || 'no-preference' });
      await page.evaluate((inApp) => {
        if (inApp) localStorage.removeItem('novra.chips.openIn');
        else localStorage.setItem('novra.chips.openIn', 'window');
      }, !!c.inApp);
      await openChips(page);
      const tile = await page.waitForSelector('.chip-tile[data-chip-id="demo"]', { timeout: 5000 });
      // Taken before the press: the opened chip replaces the tiles.
      const centre = await tile.evaluate((t) => {
        const b = t.querySelector('svg').getBoundingClientRect();
        return { x: b.left + b.width / 2, y: b.top + b.height / 2 };
      });
      const warnings = [];
      const onConsole = (m) => { if (m.type() === 'warning') warnings.push(m.text()); };
      page.on('console', onConsole);
      let sent = null;
      let answered;
      const answer = new Promise((r) => (answered = r));
      await page.route('**/ipc/chip_window_open', async (route) => {
        sent = JSON.parse(route.request().postData());
        if (c.refuse) {
          await route.fulfill({ status: 500, contentType: 'application/json',
            body: JSON.stringify({ code: 'internal', message: 'failed to open window: no display' }) });
          return answered(500);
        }
        const response = await route.fetch();
        await route.fulfill({ response });
        answered(response.status());
      });
      try {
        if (c.press === 'click') await tile.click();
        else if (c.press === 'Enter') { await tile.focus(); await page.keyboard.press('Enter'); }
        else await tile.evaluate((t) => t.click());
        if (!c.inApp) assert.equal(await answer, c.refuse ? 500 : 400);
        await page.waitForSelector('#chip-inline[data-chip="demo"]', { timeout: 5000 });
      } finally {
        await page.unroute('**/ipc/chip_window_open');
        page.off('console', onConsole);
      }
      const inline = await page.evaluate(() => {
        const s = document.querySelector('#chip-inline');
        if (!s) return null;
        const r = s.querySelector('#chip-route');
        return { name: s.querySelector('h1').textContent, route: r && r.dataset.route, count: document.querySelectorAll('#chip-inline').length };
      });
      const fellBack = warnings.some((w) => w.startsWith('chip window failed; opening inline'));
      assert.deepEqual(inline, { name: 'Demo Board', route: '', count: 1 });
      assert.equal(await page.getAttribute('html', 'data-theme'), c.colorScheme);
      assert.deepEqual(await page.locator('#hub-eyebrow').textContent(), 'YOUR TOOLS');
      if (c.inApp) {
        assert.equal(sent, null);
        assert.ok(!fellBack, warnings.join('\n'));
        return;
      }
      assert.ok(fellBack, warnings.join('\n'));
      const { genie, ...rest } = sent;
      assert.deepEqual(rest, { chipId: 'demo', title: 'Demo Board', route: null });
      if (c.genie === null) {
        assert.equal(genie, null);
        return;
      }
      assert.deepEqual(genie, { x: centre.x, y: centre.y, viewWidth: 1280, colors: themes[c.genie], values: genieValues });
    });
  }
  await page.emulateMedia({ colorScheme: 'dark', reducedMotion: 'no-preference' });

  // The query forms of a chip-window page, and the global the program's
  // initialization script sets, which wins over the query. A named surface
  // of a chip without a Window component says so (chip_surfaces_e2e.mjs
  // shows one with it).
  const chipPages = [
    {
      name: 'program query with a route',
      query: `?plugin=demo&surface=chip&params=${encodeURIComponent(JSON.stringify({ route: '/boards/7' }))}`,
      want: { chip: 'demo', surface: 'chip', name: 'Demo Board', title: 'Demo Board', route: '/boards/7', params: null },
    },
    {
      name: 'program query with params that do not parse',
      query: '?plugin=ghost&surface=chip&params=%7Bnope',
      want: { chip: 'ghost', surface: 'chip', name: 'ghost', title: 'ghost', route: '', params: null },
    },
    {
      name: 'pluginwin query',
      query: '?surface=pluginwin&plugin=demo&clsurface=export&tab=files&n=2',
      want: { chip: 'demo', surface: 'export', name: 'Demo Board', title: 'Demo Board', route: null, params: 'This chip has no window for “export”.' },
    },
    {
      name: 'global over the query',
      global: { plugin: 'demo', surface: 'chip', params: { route: '/from/global' } },
      query: '?surface=pluginwin&plugin=other&clsurface=x',
      want: { chip: 'demo', surface: 'chip', name: 'Demo Board', title: 'Demo Board', route: '/from/global', params: null },
    },
    {
      name: 'global with another surface',
      global: { plugin: 'demo', surface: 'settings', params: { key: 'a', n: [1, 2] } },
      query: '',
      want: { chip: 'demo', surface: 'settings', name: 'Demo Board', title: 'Demo Board', route: null, params: 'This chip has no window for “settings”.' },
    },
  ];
  let chipWindow = null;
  for (const c of chipPages) {
    await check(`a chip window page renders only its chip (${c.name})`, async () => {
      const p = await context.newPage();
      if (c.global) await p.addInitScript((g) => { window.__novraPluginWin = g; }, c.global);
      await p.goto(`${url}${c.query}`);
      await p.waitForSelector('#chip-window');
      await p.waitForFunction((t) => document.title === t, c.want.title, { timeout: 5000 });
      // A named surface draws once its chip has loaded.
      await p.waitForFunction(() => !document.querySelector('#chip-surface') || document.querySelector('#chip-surface').textContent !== 'Loading…',
        null, { timeout: 20000 });
      const got = await p.evaluate(() => {
        const root = document.querySelector('#chip-window');
        const route = document.querySelector('#chip-route');
        const surface = document.querySelector('#chip-surface');
        return {
          chip: root.dataset.chip, surface: root.dataset.surface, name: root.querySelector('h1').textContent,
          title: document.title,
          route: route ? route.dataset.route : null,
          routeText: route ? route.textContent : null,
          params: surface ? surface.textContent : null,
          surfaceAttr: surface ? surface.dataset.surface : null,
          shell: !!document.querySelector('#engine-status, #chip-tiles'),
        };
      });
      assert.equal(got.shell, false);
      assert.equal(got.routeText, got.route);
      assert.equal(got.surfaceAttr, got.params === null ? null : c.want.surface);
      const { routeText, surfaceAttr, shell, ...rest } = got;
      assert.deepEqual(rest, c.want);
      if (c.name === 'global over the query') chipWindow = p;
      else await p.close();
    });
  }

  await check('route events move only their own chip window and focus the marked element', async () => {
    const p = chipWindow;
    const dispatch = (payload) => p.evaluate((pl) => window.__NOVRA_IPC__.__dispatch('novra-chip-route', JSON.stringify(pl)), payload);
    const route = () => p.$eval('#chip-route', (r) => [r.dataset.route, r.textContent]);
    const deliveries = [
      { payload: { chipId: 'other', route: '/not/mine' }, want: '/from/global' },
      { payload: { chipId: 'demo', route: 42 }, want: '/from/global' },
      { payload: { chipId: 'demo' }, want: '/from/global' },
      { payload: { chipId: 'demo', route: '/boards/9' }, want: '/boards/9' },
      { payload: { chipId: 'demo', route: '' }, want: '' },
    ];
    for (const d of deliveries) {
      await dispatch(d.payload);
      assert.deepEqual(await route(), [d.want, d.want], JSON.stringify(d.payload));
    }
    // A plain element gets a tab index so it can take focus; a button keeps
    // its own. The second one appears only after the first look, so the
    // page must be watching for it.
    for (const { tag, late, tabIndex } of [{ tag: 'div', late: false, tabIndex: -1 }, { tag: 'button', late: true, tabIndex: 0 }]) {
      await p.evaluate(() => document.querySelectorAll('[data-route-focus]').forEach((e) => e.remove()));
      const add = () => p.evaluate((t) => {
        const el = document.createElement(t);
        el.id = 'focus-target';
        el.textContent = 'target';
        el.setAttribute('data-route-focus', '');
        document.querySelector('#chip-window').append(el);
      }, tag);
      if (!late) await add();
      await dispatch({ chipId: 'demo', route: `/focus/${tag}` });
      if (late) { await sleep(600); await add(); }
      await p.waitForFunction(() => document.activeElement && document.activeElement.id === 'focus-target', null, { timeout: 5000 });
      assert.equal(await p.$eval('#focus-target', (e) => e.tabIndex), tabIndex, tag);
    }
    await p.close();
  });

  await openChips(page);
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'headless-main-page-chips.png') });

  await check('the tiles follow the installed chips when they change', async () => {
    const removed = await page.evaluate(() => window.__NOVRA_IPC__.invoke('remove_plugin', { id: 'broken' }).then(
      (v) => ({ ok: v.map((e) => e.id) }), (error) => ({ error })));
    assert.deepEqual(removed, { ok: ['demo'] });
    await page.waitForFunction(() => !document.querySelector('#chip-tiles .chip-failure'), null, { timeout: 5000 });
    assert.deepEqual(await page.$$eval('#chip-tiles > *', (all) => all.map((e) => e.dataset.chipId)), ['demo']);
  });
  fs.mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, 'headless-main-page.png') });

  await check('a pinned chip moves by holding and dragging it, and the sidebar scales to fit a short window', async () => {
    await page.evaluate(() => localStorage.setItem('novra.sidebar.pins', JSON.stringify(['demo', 'demo#docs', 'demo#files'])));
    await page.goto(url);
    const pins = () => page.$$eval('.sidebar [data-pin]', (all) => all.map((b) => b.dataset.pin));
    await page.locator('.sidebar [data-pin="demo#files"]').waitFor({ timeout: 20000 });
    assert.deepEqual(await pins(), ['demo', 'demo#docs', 'demo#files']);
    const box = async (pin) => page.locator(`.sidebar [data-pin="${pin}"]`).boundingBox();
    const from = await box('demo#files');
    const target = await box('demo');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.locator('.pin-slot[data-lifted]').waitFor({ timeout: 5000 });
    await page.mouse.move(from.x + from.width / 2, target.y + 2, { steps: 8 });
    const scale = await page.$eval('.pin-slot[data-lifted]', (el) => el.style.transform);
    assert.match(scale, /scale\(1\.06\)/);
    await page.screenshot({ path: path.join(artifacts, 'headless-pin-drag.png') });
    await page.mouse.up();
    await page.waitForFunction(() => !document.querySelector('.pin-slot[data-lifted]'));
    assert.deepEqual(await pins(), ['demo#files', 'demo', 'demo#docs']);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('novra.sidebar.pins'))), ['demo#files', 'demo', 'demo#docs']);
    // Letting go ended the drag: the pin did not open its chip.
    assert.notEqual(await page.getAttribute('.hub', 'data-view'), 'tools');

    // A press that wanders off before the hold moves nothing.
    const first = await box('demo#files');
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2);
    await page.mouse.down();
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2 + 30, { steps: 3 });
    await sleep(500);
    assert.equal(await page.locator('.pin-slot[data-lifted]').count(), 0);
    await page.mouse.up();
    assert.deepEqual(await pins(), ['demo#files', 'demo', 'demo#docs']);

    assert.equal(await page.getAttribute('.sidebar', 'data-scale'), '1.000');
    await page.setViewportSize({ width: 1280, height: 420 });
    await page.waitForFunction(() => Number(document.querySelector('.sidebar')?.dataset.scale) < 1, null, { timeout: 5000 });
    const fit = await page.$eval('.sidebar', (el) => ({ scale: Number(el.dataset.scale), overflow: el.scrollHeight - el.clientHeight }));
    assert.ok(fit.scale >= 0.6 && fit.scale < 1, JSON.stringify(fit));
    assert.ok(fit.overflow <= 1, JSON.stringify(fit));
    await page.screenshot({ path: path.join(artifacts, 'headless-sidebar-scaled.png') });
    await page.setViewportSize({ width: 1280, height: 820 });
    await page.waitForFunction(() => document.querySelector('.sidebar')?.dataset.scale === '1.000', null, { timeout: 5000 });
    await page.evaluate(() => localStorage.setItem('novra.sidebar.pins', '[]'));
    await page.goto(url);
    await page.locator('.sidebar [data-view="tools"]').waitFor({ timeout: 20000 });
  });

  await check('a chip tab sits in the sidebar, opens its view, and goes when its chip does', async () => {
    const sidebar = () => page.$$eval('.sidebar .nav-list .nav-label', (all) => all.map((l) => l.textContent));
    assert.deepEqual(await sidebar(), ['Home', 'Chips', 'Board']);
    await page.locator('.sidebar [data-view="demo-board"]').click();
    await page.locator('#chip-tab[data-chip="demo"]').waitFor({ timeout: 5000 });
    assert.deepEqual([await page.textContent('#hub-eyebrow'), await page.textContent('#hub-title')], ['YOUR WORKSPACE', 'Board']);
    assert.equal(await page.getAttribute('.sidebar [data-view="demo-board"]', 'aria-current'), 'page');
    await page.screenshot({ path: path.join(artifacts, 'headless-chip-tab.png') });
    await page.locator('.sidebar [data-view="tools"]').click();
    await page.evaluate(() => window.__NOVRA_IPC__.invoke('hub_open_surface', { surface: 'demo-board' }));
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'Board', null, { timeout: 5000 });
    const removed = await page.evaluate(() => window.__NOVRA_IPC__.invoke('remove_plugin', { id: 'demo' }).then(
      (v) => ({ ok: v.map((e) => e.id) }), (error) => ({ error })));
    assert.deepEqual(removed, { ok: [] });
    await page.waitForFunction(() => !document.querySelector('.sidebar [data-view="demo-board"]'), null, { timeout: 5000 });
    assert.equal(await page.getAttribute('.hub', 'data-view'), 'home');
    assert.equal(await page.textContent('#hub-title'), 'Your workspace');
  });

  await check('a second copy hands over and ends', () => {
    const second = spawnSync(program, ['--headless'], { env, timeout: 20000 });
    assert.equal(second.status, 0, String(second.stderr));
    assert.equal(JSON.parse(fs.readFileSync(discovery, 'utf8')).token, token);
    assert.equal(app.exitCode, null);
  });
} finally {
  if (browser) await browser.close();
  app.kill('SIGTERM');
  await sleep(200);
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
