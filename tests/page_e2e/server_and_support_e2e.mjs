// The company server's sign-in rules and the cloud account's support and
// notification mutes, in Debian's chromium against the real headless program
// and the fake cloud and team server: an address outside the server's
// approved domain is refused, a server without accounts registers its first
// one and the hub opens, the catalog's icon, tier and beta show on the
// installed chip's tile, a muted chip stays muted through the cloud mute
// sync, and a support request carries the console lines redacted and its
// attached file.
//
// usage: node server_and_support_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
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
const here = path.dirname(new URL(import.meta.url).pathname);

const { backends, ask, addresses } = await startBackends(backendsProgram);
// The bodies of matching requests, once there is at least one (or after 10 s).
async function bodiesOf(verb, what) {
  let bodies = [];
  for (let i = 0; i < 100 && bodies.length === 0; i++) {
    bodies = JSON.parse(await ask(`${verb} ${what}`));
    if (bodies.length === 0) await sleep(100);
  }
  return bodies;
}

const { root, env } = privateEnv('novra-server-support-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

// The test chip as tar packs it, offered by the team server with the look
// its administrators chose.
const tallyFile = path.join(root, 'tally.tgz');
execFileSync('tar', ['-czf', tallyFile, '-C', path.join(here, 'tally_chip'), '.']);
const tallySha = crypto.createHash('sha256').update(fs.readFileSync(tallyFile)).digest('hex');
assert.equal(await ask(`plugin tally 1.0.0 ${tallyFile}`), 'ok');
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: [{
  id: 'tally', enabled: true, available: true, latestVersion: '1.0.0', sha256: tallySha,
  teamConfig: { icon: 'groups', tier: 'mega', beta: true },
}] })}`), 'ok');
assert.equal(await ask('domain acme.test'), 'ok');

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const teamContext = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await teamContext.addInitScript(() => {
    // The first-run questions are another test's.
    localStorage.setItem('novra.onboarded.boss@acme.test', '1');
  });
  const page = await teamContext.newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);

  const serverForm = async (p) => {
    await p.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
    await p.getByLabel('Server address').fill(addresses.team);
  };

  await check('a server that approves one domain refuses an address outside it before sending anything', async () => {
    await serverForm(page);
    await page.getByLabel('Work email').fill('ana@elsewhere.test');
    await page.getByLabel('Password').fill('pw-123456');
    // The form has asked the server about itself once the address settled.
    for (let i = 0; i < 50 && Number(await ask('count GET /v1/settings/public')) === 0; i++) await sleep(100);
    await sleep(200);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.getByRole('alert').filter({ hasText: 'Only @acme.test accounts are approved.' }).waitFor({ timeout: 5000 });
    assert.equal(await ask('count POST /v1/auth/login'), '0');
    assert.equal(await page.locator('.hub').count(), 0);
    await shot(page, 'server-domain-refused.png');
  });

  await check('a server without accounts registers the first one and the hub opens', async () => {
    assert.equal(await ask('firstrun'), 'ok');
    await page.reload();
    await serverForm(page);
    await page.getByRole('heading', { name: 'First run — create the first account (becomes the team admin)' }).waitFor({ timeout: 10000 });
    await page.getByLabel('Display name').fill('Bo Boss');
    await page.getByLabel('Work email').fill('boss@acme.test');
    await page.getByLabel('Password').fill('pw-123456');
    await shot(page, 'server-first-account.png');
    await page.getByRole('button', { name: 'Create account' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    const sent = JSON.parse(await ask('bodies POST /v1/auth/register')).map((b) => JSON.parse(b));
    assert.deepEqual(sent, [{ username: 'boss@acme.test', password: 'pw-123456', displayName: 'Bo Boss' }]);
    const stored = await page.evaluate(() => ['user', 'role'].map((k) => localStorage.getItem(`novra.server.${k}`)));
    assert.deepEqual(stored, ['boss@acme.test', 'admin']);
    assert.equal(await ask('count POST /v1/auth/login'), '0');
  });

  await check('the catalog\'s icon, tier and beta flag show on the installed chip\'s tile', async () => {
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    const wrap = page.locator('.chip-tile-wrap[data-chip-id="tally"]');
    await wrap.waitFor({ timeout: 30000 });
    await page.waitForFunction(() => document.querySelector('.chip-tile-wrap[data-chip-id="tally"]')?.dataset.tier === 'mega', null, { timeout: 10000 });
    assert.equal(await wrap.locator('.chip-tile-icon').textContent(), 'groups');
    assert.equal(await wrap.locator('.chip-tile-beta').textContent(), 'Beta');
    await shot(page, 'server-catalog-tile.png');
  });

  // The cloud account, in a browser profile of its own.
  const cloudContext = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await cloudContext.addInitScript(() => {
    if (localStorage.getItem('novra.notifications.muted') === null) localStorage.setItem('novra.notifications.muted', '["quiet"]');
  });
  const cloud = await cloudContext.newPage();
  await cloud.goto(`${url}login?token=${token}`);
  const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member' };
  const now = Date.now();
  assert.equal(await ask(`cloudrpc notif_list ${JSON.stringify([
    { id: 1, title: 'From the quiet chip', body: '', createdAt: now - 2000, read: false, pluginId: 'quiet' },
    { id: 2, title: 'Tally is done', body: '', createdAt: now - 1000, read: false, pluginId: 'tally' },
  ])}`), 'ok');
  assert.equal(await ask(`cloudrpc notif_mutes_get ${JSON.stringify([])}`), 'ok');

  await check('a muted chip stays muted through the cloud mute sync', async () => {
    await cloud.goto(url);
    await cloud.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await cloud.getByLabel('Work email').fill('cleo@acme.test');
    await cloud.getByRole('button', { name: 'Email me a code' }).click();
    await cloud.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies cleo@acme.test ${JSON.stringify([acme])}`), 'ok');
    await cloud.getByLabel('Code from the email').fill(await ask('code cleo@acme.test'));
    await cloud.getByRole('button', { name: 'Sign in' }).click();
    await cloud.locator('.hub').waitFor({ timeout: 20000 });
    await cloud.waitForFunction(() => document.querySelector('.sidebar .badge')?.textContent === '1', null, { timeout: 20000 });
    await cloud.locator('.sidebar .nav-item[aria-label^="Alerts"]').click();
    await cloud.locator('#notification-list').waitFor();
    assert.deepEqual(await cloud.locator('#notification-list .notif-title').allTextContents(), ['Tally is done']);
    assert.deepEqual(await cloud.evaluate(() => JSON.parse(localStorage.getItem('novra.notifications.muted'))), ['quiet']);
    await cloud.locator('.drawer').getByRole('button', { name: 'Close' }).click();
    await cloud.locator('.drawer').waitFor({ state: 'detached' });
  });

  await check('a support request reaches the cloud with its console lines redacted and its file attached', async () => {
    assert.equal(await ask('cloudrpc support_create_ticket {"id":"t-1"}'), 'ok');
    await cloud.evaluate(() => {
      console.error('upload failed', { headers: { Authorization: 'Bearer eyJhbGciOi.leaky-token' } });
      console.warn('retrying with {"password": "hunter2-secret"}');
    });
    await cloud.locator('.sidebar .nav-item', { hasText: 'Help & support' }).click();
    await cloud.getByLabel('Subject').fill('Uploads fail');
    await cloud.getByLabel('What happened?').fill('Every upload stops at 99 %.');
    const picker = cloud.locator('.support-form input[type=file]');
    await picker.setInputFiles({ name: 'tool.exe', mimeType: 'application/x-msdownload', buffer: Buffer.from('MZ') });
    await cloud.getByRole('alert').filter({ hasText: 'tool.exe: attach an image, PDF, text or zip file.' }).waitFor({ timeout: 5000 });
    await picker.setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('upload log: 99 %\n') });
    assert.deepEqual(await cloud.getByRole('list', { name: 'Attached files' }).locator('li').allTextContents(), ['notes.txtRemove']);
    await cloud.getByRole('button', { name: 'Send request' }).click();
    await cloud.getByRole('status').filter({ hasText: 'Request sent.' }).waitFor({ timeout: 20000 });
    await shot(cloud, 'support-request-sent.png');
    const bodies = await bodiesOf('cloudbodies', 'POST /rest/v1/rpc/support_create_ticket');
    assert.equal(bodies.length, 1);
    const raw = bodies[0];
    assert.ok(!raw.includes('leaky-token') && !raw.includes('hunter2'), raw);
    const { p_org, p_ticket } = JSON.parse(raw);
    assert.equal(p_org, acme.org_id);
    assert.equal(p_ticket.subject, 'Uploads fail');
    assert.equal(p_ticket.body, 'Every upload stops at 99 %.');
    const logs = p_ticket.diagnostics.logs;
    assert.ok(logs.some((l) => / error upload failed \{"headers":\{"Authorization":"Bearer \[REDACTED\]"\}\}$/.test(l)), JSON.stringify(logs));
    assert.ok(logs.some((l) => / warn retrying with \{"password": "\[REDACTED\]"\}$/.test(l)), JSON.stringify(logs));
    assert.equal(p_ticket.diagnostics.app.mode, 'desktop');
    assert.equal(p_ticket.diagnostics.connection.auth_ok, true);
    const attached = (await bodiesOf('cloudbodies', 'POST /rest/v1/rpc/support_attach')).map((b) => JSON.parse(b));
    assert.deepEqual(attached, [{ p_id: 't-1', p_name: 'notes.txt', p_mime: 'text/plain', p_data: Buffer.from('upload log: 99 %\n').toString('base64') }]);
    assert.equal(await cloud.getByRole('alert').count(), 0);
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
