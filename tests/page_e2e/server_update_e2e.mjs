// Settings › Studio Admin › Server Update, in Debian's chromium against the
// real headless program, the fake team server and a real sshd whose host
// runs the deploy tests' fake docker: a server admin creates Novra's SSH
// key, adds a server (the field checks show on their fields), confirms the
// host key by its fingerprint before anything runs there, reads the status,
// sets up the running container, updates it from a saved image and switches
// it back, each with its progress. The program's confirmations answer from a
// script (headless, there is no window to ask in); what they asked is read
// back. A member is told the screen is for admins.
//
// usage: node server_update_e2e.mjs <novra> <fake backends> <fake deploy host> <fake docker> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import {
  checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, hostProgram, fakeDocker, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });

const { root, env } = privateEnv('novra-server-update-e2e-');
const host = spawn(hostProgram, [fakeDocker, path.join(root, 'host')], { stdio: ['pipe', 'pipe', 'inherit'] });
const hostLines = readline.createInterface({ input: host.stdout });
const pending = [];
hostLines.on('line', (l) => pending.shift()?.(l));
const nextLine = () => new Promise((r) => pending.push(r));
const askHost = (command) => {
  const answer = nextLine();
  host.stdin.write(`${command}\n`);
  return answer;
};
const hostInfo = JSON.parse(await nextLine());
if (hostInfo.skip) {
  host.stdin.end();
  console.log(`skipped: ${hostInfo.skip}`);
  process.exit(process.env.CI === 'true' ? 1 : 0);
}

const { backends, ask, addresses } = await startBackends(backendsProgram);
assert.equal(await ask('admin boss@acme.test pw-123456'), 'ok');
assert.equal(await ask('me {"id":"boss@acme.test","role":"admin"}'), 'ok');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));

// The running team server that Novra takes over, and the image of the next version.
const data = path.join(root, 'host', 'server-data');
assert.equal(await askHost(`container studio-server novra-server:1.3 yes ${data} 8800`), 'ok');
fs.mkdirSync(data, { recursive: true });
fs.writeFileSync(path.join(data, 'novra-server.db'), 'the studio database');
const image = path.join(root, 'novra-server-1.4.tar');
assert.equal(await askHost(`image 1.4 ${image}`), 'ok');

// What the program's dialogs answer: the image file, then yes to the three
// changes.
const script = path.join(root, 'dialogs.json');
fs.writeFileSync(script, JSON.stringify({ files: [[image]], messages: [true, true, true] }));
const asked = () => fs.readFileSync(`${script}.asked`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
env.NOVRA_HEADLESS_DIALOGS = script;

const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

const shots = [];
async function shootBoth(page, card, name) {
  for (const width of [1280, 600]) {
    await page.setViewportSize({ width, height: 1000 });
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => {
        // As a choice made in another window reaches this one: the page's own look applies it.
        localStorage.setItem('novra.metro.theme', t);
        window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
      }, theme);
      await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      const file = `${name}-${width}-${theme}.png`;
      await card.screenshot({ path: path.join(artifacts, file) });
      shots.push(file);
    }
  }
  await page.setViewportSize({ width: 1280, height: 1000 });
  await page.evaluate(() => {
    localStorage.setItem('novra.metro.theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'novra.metro.theme' }));
  });
}

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 1000 } });
  await context.addInitScript(() => localStorage.setItem('novra.onboarded.boss@acme.test', '1'));
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: url });
  const page = await context.newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);
  await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
  await page.getByLabel('Server address').fill(addresses.team);
  await page.getByLabel('Work email').fill('boss@acme.test');
  await page.getByLabel('Password').fill('pw-123456');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.hub').waitFor({ timeout: 20000 });

  const card = page.locator('#setting-serverupdate');
  await check('Server Update sits in Settings under Studio Admin', async () => {
    await page.locator('.sidebar [data-view="settings"]').click({ timeout: 20000 });
    await page.locator('.settings-group[data-group="studioadmin"]').click();
    await card.getByRole('heading', { name: 'Server Update' }).waitFor();
    await card.getByText('No servers yet.').waitFor({ timeout: 10000 });
  });

  await check('Novra\'s SSH key is created once and shown to copy', async () => {
    await card.getByRole('button', { name: 'Create SSH key' }).click();
    const key = card.getByLabel('Novra’s public SSH key');
    await key.waitFor({ timeout: 20000 });
    const text = (await key.textContent()).trim();
    assert.match(text, /^ssh-ed25519 \S+ novra-server-update@/);
    await card.getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), text);
    assert.equal(await askHost(`authorize ${text}`), 'ok');
  });

  const field = (label) => card.getByRole('textbox', { name: label, exact: true });
  await check('a server with bad fields is refused with each message on its field, and nothing is saved', async () => {
    await card.getByRole('button', { name: 'Add server' }).click();
    await field('SSH host').fill('bad host');
    await field('SSH port').fill('0');
    await field('SSH user').fill('-root');
    await field('Server address').fill('ftp://server');
    await field('Project folder').fill('/srv/../etc');
    await card.getByRole('button', { name: 'Add server' }).last().click();
    const errorOf = async (label) => (await card.locator('.field').filter({ has: page.getByRole('textbox', { name: label, exact: true }) }).locator('.field-error').textContent()).trim();
    assert.equal(await errorOf('Name'), 'Give the server a name.');
    assert.equal(await errorOf('SSH host'), "The SSH host contains characters that aren't allowed");
    assert.equal(await errorOf('SSH port'), 'The SSH port must be 1-65535.');
    assert.equal(await errorOf('SSH user'), "The SSH user contains characters that aren't allowed");
    assert.equal(await errorOf('Server address'), 'The server address must start with http:// or https://');
    assert.equal(await errorOf('Project folder'), "The project folder contains characters that aren't allowed");
    assert.equal(await field('SSH host').getAttribute('aria-invalid'), 'true');
    await shootBoth(page, card, 'server-update-form-errors');
    assert.equal(fs.existsSync(path.join(env.NOVRA_DATA_DIR, 'server-deploy', 'targets.json')), false);
  });

  await check('a good server is saved and its host key is shown as a fingerprint to confirm', async () => {
    await field('Name').fill('Studio server');
    await field('SSH host').fill(' 127.0.0.1 ');
    await field('SSH port').fill(String(hostInfo.sshPort));
    await field('SSH user').fill(hostInfo.sshUser);
    await field('Server address').fill(`${hostInfo.serverUrl}/`);
    await field('Project folder').fill(`${hostInfo.projectDir}/`);
    await card.getByRole('button', { name: 'Add server' }).last().click();
    await card.getByRole('button', { name: /^Studio server \S+@/ }).waitFor({ timeout: 20000 });
    const confirmBox = card.getByRole('group', { name: 'Confirm the host key' });
    await confirmBox.waitFor({ timeout: 20000 });
    assert.equal((await confirmBox.getByLabel('Host key fingerprint').textContent()).trim(), hostInfo.fingerprint);
    // Nothing has reached the host but the key scan: no status read yet.
    assert.equal(await card.getByRole('heading', { name: 'Status' }).count(), 0);
    const saved = JSON.parse(fs.readFileSync(path.join(env.NOVRA_DATA_DIR, 'server-deploy', 'targets.json'), 'utf8'));
    assert.equal(saved.length, 1);
    assert.equal(saved[0].sshHost, '127.0.0.1');
    assert.equal(saved[0].projectDir, hostInfo.projectDir);
    assert.equal(saved[0].serverUrl, hostInfo.serverUrl);
    await shootBoth(page, card, 'server-update-host-key');
  });

  await check('once the fingerprint is confirmed the status shows the container to set up', async () => {
    await card.getByRole('button', { name: /The fingerprint matches/ }).click();
    const facts = card.getByLabel('Server status');
    await facts.waitFor({ timeout: 30000 });
    await facts.getByText('Not set up yet').waitFor();
    const legacy = card.getByRole('list', { name: 'Containers to set up' });
    await legacy.getByText('studio-server').waitFor();
    await legacy.getByText('novra-server:1.3').waitFor();
    const knownHosts = fs.readFileSync(path.join(env.NOVRA_DATA_DIR, 'server-deploy', 'known_hosts'), 'utf8');
    assert.match(knownHosts, new RegExp(`^\\[127\\.0\\.0\\.1\\]:${hostInfo.sshPort} ssh-ed25519 `));
  });

  const steps = () => card.locator('.deploy-step').evaluateAll((els) => els.map((e) => e.dataset.step));
  await check('setting up the running container asks first and shows its progress', async () => {
    await card.getByRole('button', { name: 'Set up' }).click();
    await card.locator('.deploy-step[data-step="done"]').getByText('Novra now manages this server (1.3)').waitFor({ timeout: 60000 });
    assert.deepEqual(await steps(), ['start', 'health', 'done']);
    const q = asked().filter((a) => a.kind === 'message');
    assert.equal(q.length, 1);
    assert.equal(q[0].title, 'Let Novra manage this server');
    assert.equal(q[0].accept, 'Continue');
    await card.getByLabel('Server status').getByText('Yes, set to 1.3').waitFor({ timeout: 30000 });
  });

  await check('an update uploads the chosen image, backs up, waits for the new version and reports each step', async () => {
    await card.getByRole('button', { name: 'Choose image…' }).click();
    await card.getByText('novra-server-1.4.tar').waitFor({ timeout: 20000 });
    await card.getByRole('button', { name: 'Update to 1.4' }).click();
    await card.locator('.deploy-step[data-step="done"]').getByText('Studio server is on 1.4').waitFor({ timeout: 90000 });
    const seen = await steps();
    assert.deepEqual(seen, ['upload', 'backup', 'health', 'done']);
    assert.match(await card.locator('.deploy-step[data-step="upload"]').textContent(), /Uploading 1\.4 · 100%/);
    assert.match(await card.locator('.deploy-step[data-step="done"]').textContent(), /Studio server is on 1\.4/);
    assert.equal(await askHost('running'), 'novra-server:1.4');
    assert.match(await askHost('env'), /NOVRA_SERVER_TAG='?1\.4'? NOVRA_SERVER_PREV_TAG='?1\.3'?/);
    const q = asked().filter((a) => a.kind === 'message');
    assert.equal(q[1].title, 'Update the team server');
    assert.match(q[1].message, /^Update Studio server \(127\.0\.0\.1\) from 1\.3 to 1\.4\?/);
    await card.getByLabel('Server status').getByText('Yes, set to 1.4').waitFor({ timeout: 30000 });
    await shootBoth(page, card, 'server-update-updated');
  });

  await check('switching back returns to the previous version with its progress', async () => {
    await card.getByRole('button', { name: 'Switch back to 1.3' }).click();
    await card.locator('.deploy-step[data-step="done"]').getByText('Studio server is on 1.3').waitFor({ timeout: 90000 });
    assert.deepEqual(await steps(), ['start', 'health', 'done']);
    assert.equal(await askHost('running'), 'novra-server:1.3');
    const q = asked().filter((a) => a.kind === 'message');
    assert.equal(q.length, 3);
    assert.equal(q[2].title, 'Switch the server back');
    await card.getByLabel('Server status').getByText('Yes, set to 1.3').waitFor({ timeout: 30000 });
    await shootBoth(page, card, 'server-update-switched-back');
  });

  await check('a member is told the screen is for server admins', async () => {
    await page.evaluate(() => localStorage.setItem('novra.server.role', 'member'));
    await page.reload();
    await page.locator('.sidebar [data-view="settings"]').click({ timeout: 20000 });
    await page.locator('.settings-group[data-group="studioadmin"]').click();
    await card.getByText('Server Update is for server admins.').waitFor({ timeout: 10000 });
    assert.equal(await card.getByRole('button', { name: 'Add server' }).count(), 0);
  });
  console.log(`screenshots: ${shots.join(', ')}`);
} catch (e) {
  result.failed++;
  console.log(`FAILED setup\n${e.stack || e}`);
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
  // The host stops its sshd as its input ends; its folder goes after it.
  const gone = new Promise((r) => host.once('exit', r));
  host.stdin.end();
  await Promise.race([gone, new Promise((r) => setTimeout(r, 10000))]);
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
