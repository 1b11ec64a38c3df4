// The chip host SDK as a chip meets it, in Debian's chromium against the
// real headless program and the fake backends: a test chip installed from
// the team server as a package calls one operation of each area of the SDK
// and draws every composite component of the kit (screenshots kept); the
// host's second-step prompt asks for the code and the work is done again;
// and tables of the second-step and vault-review requests go through the
// page's real team-server client to the fake team server, and the
// second-step requests in cloud mode through the program to the fake cloud.
//
// usage: node sdk_probe_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipFrame, chipView, findChromium, launchArgs, loadChromium, privateEnv, sleep, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name), fullPage: true });
const here = path.dirname(new URL(import.meta.url).pathname);
const ana = 'ana@acme.test';

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-sdk-probe-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));

// The chip's package: its two files and a one-second clip for the video stage.
const chipDir = path.join(root, 'sdkprobe');
fs.cpSync(path.join(here, 'sdk_probe_chip'), chipDir, { recursive: true });
const ffmpeg = spawnSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180:rate=24:duration=1',
  '-c:v', 'libvpx', '-b:v', '200k', path.join(chipDir, 'clip.webm')]);
if (ffmpeg.status !== 0) {
  if (process.env.CI === 'true') throw new Error('ffmpeg could not make the test clip');
  console.log('SKIP: ffmpeg with libvpx is needed to make the test clip');
  process.exit(0);
}
const packageFile = path.join(root, 'sdkprobe.tgz');
execFileSync('tar', ['-czf', packageFile, '-C', chipDir, '.']);
const sha256 = crypto.createHash('sha256').update(fs.readFileSync(packageFile)).digest('hex');
assert.equal(await ask(`plugin sdkprobe 1.0.0 ${packageFile}`), 'ok');
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: [{ id: 'sdkprobe', enabled: true, available: true, latestVersion: '1.0.0', sha256 }] })}`), 'ok');
assert.equal(await ask(`account ${ana} open-sesame`), 'ok');
assert.equal(await ask('account bo@acme.test open-bo'), 'ok');
assert.equal(await ask(`vaultasset asset-1 ${ana} 0 Hero sculpt`), 'ok');
assert.equal(await ask(`vaultasset asset-2 ${ana} 0 Prop`), 'ok');
assert.equal(await ask(`vaultasset asset-locked ${ana} 1 Signed off`), 'ok');

// RFC 6238 codes for the cloud's authenticator secret (base32).
function totp(secret, at = Date.now()) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = '';
  for (const c of secret.replace(/=+$/, '').toUpperCase()) bits += alphabet.indexOf(c).toString(2).padStart(5, '0');
  const key = Buffer.from(bits.match(/.{8}/g).map((b) => parseInt(b, 2)));
  const counter = Buffer.alloc(8);
  counter.writeBigUInt64BE(BigInt(Math.floor(at / 30000)));
  const mac = crypto.createHmac('sha1', key).update(counter).digest();
  const o = mac[mac.length - 1] & 15;
  return String((mac.readUInt32BE(o) & 0x7fffffff) % 1000000).padStart(6, '0');
}

// Runs `op` (a path into the page's team-server client, e.g. "mfa.verify")
// with `args` and answers {ok, value} or {ok: false, status, message, code}.
const call = (page, op, ...args) => page.evaluate(async ([name, given]) => {
  const [group, fn] = name.split('.');
  try {
    const value = await globalThis.NovraSDK.server[group][fn](...given);
    return { ok: true, value: value === undefined ? null : value };
  } catch (e) {
    const body = e.body && typeof e.body === 'object' ? e.body : {};
    return { ok: false, status: e.status ?? null, message: e.message, code: body.code ?? null, body };
  }
}, [op, args]);
const bodies = async (what) => JSON.parse(await ask(`bodies ${what}`)).map((b) => (b ? JSON.parse(b) : null));
const refused = (r, status, message) => {
  assert.equal(r.ok, false, JSON.stringify(r));
  assert.equal(r.status, status, JSON.stringify(r));
  if (message) assert.equal(r.message, message);
};

const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];
let browser;
let headless;
const consoleErrors = [];
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  // Tall enough for the whole chip in one picture.
  const context = await browser.newContext({ viewport: { width: 1280, height: 2300 } });
  // Init scripts run in every frame; a chip's sandboxed frame has no storage of its own.
  const onboarded = (user) => {
    if (window.top === window) localStorage.setItem(`novra.onboarded.${user}`, '1');
  };
  await context.addInitScript(onboarded, ana);
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(`page error: ${e.message}`));
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);

  await check('a team-server sign-in reaches the hub', async () => {
    await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
    await page.getByLabel('Server address').fill(addresses.team);
    await page.getByLabel('Work email').fill(ana);
    await page.getByLabel('Password').fill('open-sesame');
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
  });

  // The chip's page code runs in its own frame: its view is looked for there.
  let frame;
  await check('the probe chip, installed from its package, answers from every area of the SDK', async () => {
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    await page.locator('.chip-tile[data-chip-id="sdkprobe"]').click({ timeout: 30000 });
    await chipView(page, 'sdkprobe').waitFor({ timeout: 30000 });
    frame = await chipFrame(page, 'sdkprobe');
    await frame.waitForSelector('#probe-results[data-done="1"]', { timeout: 20000 });
    const rows = await frame.locator('#probe-results li').evaluateAll((all) =>
      Object.fromEntries(all.map((li) => [li.dataset.area, `${li.dataset.state}: ${li.textContent.split(' — ')[1]}`])));
    // The program's own answer for another namespace.
    assert.match(rows.engine, /^ok: \d+$/);
    assert.deepEqual(rows, {
      version: 'ok: 1',
      engine: rows.engine,
      mfa: 'ok: false',
      review: 'ok: {"b":1,"a":2}',
      serverData: 'ok: []',
      flow: 'ok: {"name":"probe.txt","size":3}',
      company: 'ok: null',
      storage: 'ok: "connected"',
      usage: 'ok: nothing',
      directory: 'ok: []',
      session: 'ok: "there"',
    });
    const sent = JSON.parse(await ask('bodies POST /v1/flow/uploads'));
    assert.equal(sent.length, 1);
    assert.match(sent[0], /name="file"; filename="probe.txt"/);
    await frame.waitForFunction(() => document.querySelector('#probe-review')?.dataset.loading === '0');
    assert.equal(await frame.textContent('#probe-review p'), 'Review of asset-1: 0 notes');
    assert.equal(await ask('count GET /v1/vault/assets/asset-1/review'), '1');
  });

  await check('every composite component of the kit draws in the chip', async () => {
    const kit = frame.locator('#probe-kit');
    await kit.getByRole('tab', { name: /Details/ }).click();
    await kit.getByText('The details section.').waitFor();
    await kit.getByRole('radio', { name: 'List' }).click();
    assert.equal(await kit.getByRole('radio', { name: 'List' }).getAttribute('aria-checked'), 'true');
    await kit.getByRole('searchbox').fill('hero');
    await kit.getByRole('option', { name: /Done/ }).click();
    await frame.locator('#probe-gate').waitFor();
    await frame.locator('#probe-storage').waitFor();
    assert.equal(await kit.getByRole('link', { name: 'The brief' }).getAttribute('href'), 'https://example.com/brief');
    const note = kit.getByRole('combobox', { name: 'Probe note' });
    await note.fill('ask @bo');
    await note.press('Enter');
    assert.equal(await note.inputValue(), 'ask @bo ');
    await kit.getByRole('img', { name: 'hero.png: 3 open notes' }).waitFor();
    await kit.getByRole('button', { name: 'prop.png: 2 notes, all resolved' }).waitFor();
    await kit.getByRole('listbox', { name: 'Frames' }).waitFor();
    // The clip comes from the chip's own files where the page can reach them.
    const videoReady = await frame.waitForFunction(() => {
      const v = document.querySelector('#probe-kit video');
      return v && (v.readyState >= 1 || v.error) ? v.readyState >= 1 : undefined;
    }, null, { timeout: 10000 }).then((h) => h.jsonValue(), () => false);
    console.log(`video in the page: ${videoReady ? 'loaded' : 'not loaded'}`);
    if (videoReady) {
      await kit.getByRole('button', { name: 'Next frame' }).click();
      assert.equal(await kit.getByLabel('Time').textContent(), '00:00:00:01');
    }
    await kit.getByRole('button', { name: 'Next frame' }).waitFor();
    await frame.locator('#probe-review').getByRole('button', { name: 'Zoom in' }).click();
    assert.equal(await frame.locator('.kit-zoom').textContent(), '150%');
    // The kit's own styles and the host's themed controls are loaded in the frame.
    assert.equal(await frame.locator('.kit-zoom').evaluate((el) => getComputedStyle(el).fontVariantNumeric), 'tabular-nums');
    assert.equal(await frame.getByLabel('Probe level').evaluate((el) => getComputedStyle(el).height), '20px');
    await shot(page, 'sdk-probe-kit.png');
    await frame.locator('#probe-context').click({ button: 'right' });
    await frame.getByRole('menuitem', { name: /Rename/ }).click();
    await frame.getByText('Right-click here (last action: rename)').waitFor();
    await kit.getByRole('button', { name: 'Actions' }).click();
    await frame.getByRole('menu').waitFor();
    await shot(page, 'sdk-probe-menu.png');
    await page.keyboard.press('Escape');
    await kit.getByRole('button', { name: 'Open drawer' }).click();
    await frame.getByRole('dialog', { name: 'Probe drawer' }).waitFor();
    await shot(page, 'sdk-probe-drawer.png');
    await page.keyboard.press('Escape');
    await frame.getByRole('dialog', { name: 'Probe drawer' }).waitFor({ state: 'detached' });
  });

  await check('the second-step requests of the team server, case by case', async () => {
    const status = await call(page, 'mfa.status');
    assert.equal(status.value.enrolled, false);
    refused(await call(page, 'mfa.verify', { code: '123456' }), 412, 'Two-step sign-in is not on');
    refused(await call(page, 'mfa.confirm', '123456'), 409, 'There is no enrolment to confirm');
    const enrolled = await call(page, 'mfa.enroll');
    assert.match(enrolled.value.otpauthUrl, /^otpauth:\/\/totp\//);
    refused(await call(page, 'mfa.confirm', ''), 400, 'A code is required');
    const wrong = await call(page, 'mfa.confirm', '000000');
    refused(wrong, 400, 'That code is not right');
    assert.equal(wrong.code, 'mfa_invalid_code');
    const right = await ask(`mfacode ${ana}`);
    assert.match(right, /^\d{6}$/);
    const confirmed = await call(page, 'mfa.confirm', right);
    assert.equal(confirmed.value.recoveryCodes.length, 10);
    assert.deepEqual(await bodies('POST /v1/me/mfa/confirm'), [{ code: '123456' }, { code: '' }, { code: '000000' }, { code: right }]);
    // The roles record now says enrolled and verified, and the SDK's summary is a copy of it.
    const summary = await page.evaluate(() => {
      const s = globalThis.NovraSDK.caps.mfa.summary();
      if (s) s.enrolled = 'changed by the chip';
      return [s && 'copy', globalThis.NovraSDK.caps.mfa.summary()];
    });
    assert.deepEqual(summary, ['copy', { required: false, graceEndsAt: null, enrolled: true, verifiedRecently: true }]);
    refused(await call(page, 'mfa.enroll'), 409, 'Two-step sign-in is already on');
    const verified = await call(page, 'mfa.verify', { code: await ask(`mfacode ${ana}`) });
    assert.equal(verified.value.validUntil - verified.value.verifiedAt, 12 * 3600 * 1000);
    const recovery = confirmed.value.recoveryCodes[0];
    assert.equal((await call(page, 'mfa.verify', { recoveryCode: recovery })).ok, true);
    refused(await call(page, 'mfa.verify', { recoveryCode: recovery }), 400, 'That code is not right');
    assert.deepEqual((await bodies('POST /v1/me/mfa/verify')).slice(-2), [{ recoveryCode: recovery }, { recoveryCode: recovery }]);
    const fresh = await call(page, 'mfa.regenerateRecoveryCodes', await ask(`mfacode ${ana}`));
    assert.equal(fresh.value.recoveryCodes.length, 10);
    assert.equal(await ask('mfarequired true'), 'ok');
    refused(await call(page, 'mfa.disable', await ask(`mfacode ${ana}`)), 403, 'Your company requires two-step sign-in');
    assert.equal(await ask('mfarequired false'), 'ok');
  });

  await check('the host asks for the second step itself, verifies it and does the work again', async () => {
    const p = await context.newPage();
    p.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
    await p.goto(url);
    // The page installs the chip host SDK once its first screen is up.
    await p.waitForFunction(() => globalThis.NovraSDK !== undefined, null, { timeout: 20000 });
    const mine = await p.evaluate(async () => {
      globalThis.__tries = 0;
      globalThis.__stepUp = globalThis.NovraSDK.caps.mfa.withStepUp(async () => {
        globalThis.__tries += 1;
        if (globalThis.__tries === 1) throw Object.assign(new Error('A recent second sign-in step is needed'), { status: 403, body: { code: 'mfa_required' } });
        return 'paid';
      });
      return 'started';
    });
    assert.equal(mine, 'started');
    const dialog = p.getByRole('dialog', { name: "Confirm it's you" });
    await dialog.waitFor({ timeout: 5000 });
    await shot(p, 'sdk-probe-step-up.png');
    await dialog.getByLabel('Authenticator code').fill('000000');
    await dialog.getByRole('button', { name: 'Verify' }).click();
    // A wrong code is asked for again with the server's reason.
    await dialog.getByText('That code is not right').waitFor();
    await shot(p, 'sdk-probe-step-up-wrong.png');
    const right = await ask(`mfacode ${ana}`);
    await dialog.getByLabel('Authenticator code').fill(right);
    await dialog.getByRole('button', { name: 'Verify' }).click();
    const outcome = await p.evaluate(() => Promise.race([
      globalThis.__stepUp.then((v) => v, (e) => `${e.status}: ${e.message}`),
      new Promise((r) => setTimeout(() => r('still waiting'), 10000))]));
    assert.equal(outcome, 'paid', JSON.stringify(await bodies('POST /v1/me/mfa/verify')));
    assert.equal(await p.evaluate(() => globalThis.__tries), 2);
    assert.deepEqual((await bodies('POST /v1/me/mfa/verify')).slice(-2), [{ code: '000000' }, { code: right }]);
    await p.close();
  });

  await check('a chip\'s step-up is asked by the host in its own page, above the chip\'s frame', async () => {
    await frame.evaluate(() => {
      globalThis.__tries = 0;
      globalThis.__stepUp = globalThis.NovraSDK.caps.mfa.withStepUp(async () => {
        globalThis.__tries += 1;
        if (globalThis.__tries === 1) throw Object.assign(new Error('A recent second sign-in step is needed'), { status: 403, body: { code: 'mfa_required' } });
        return 'paid';
      });
    });
    const dialog = page.getByRole('dialog', { name: "Confirm it's you" });
    await dialog.waitFor({ timeout: 10000 });
    // The chip's page holds no prompt of its own to read or to stand in for.
    assert.equal(await frame.locator('.kit-step-up').count(), 0);
    await shot(page, 'sdk-probe-chip-step-up.png');
    await dialog.getByLabel('Authenticator code').fill(await ask(`mfacode ${ana}`));
    await dialog.getByRole('button', { name: 'Verify' }).click();
    const outcome = await frame.evaluate(() => Promise.race([
      globalThis.__stepUp.then((v) => v, (e) => `${e.status}: ${e.message}`),
      new Promise((r) => setTimeout(() => r('still waiting'), 10000))]));
    assert.equal(outcome, 'paid');
    assert.equal(await frame.evaluate(() => globalThis.__tries), 2);
    await dialog.waitFor({ state: 'detached' });
  });

  await check('five wrong codes in a row lock the second step', async () => {
    for (let i = 0; i < 5; i++) refused(await call(page, 'mfa.verify', { code: '999999' }), 400);
    const locked = await call(page, 'mfa.verify', { code: await ask(`mfacode ${ana}`) });
    refused(locked, 423, 'Too many wrong codes. Try again later.');
    assert.equal(locked.code, 'mfa_locked');
    assert.equal(await page.evaluate(async () => globalThis.NovraSDK.caps.mfa.errorKind(
      await globalThis.NovraSDK.server.mfa.verify({ code: '123456' }).catch((e) => e))), 'locked');
  });

  await check('the vault-review requests of the team server, case by case', async () => {
    const assets = await call(page, 'vault.assets');
    assert.deepEqual(assets.value.assets.map((a) => a.id).sort(), ['asset-1', 'asset-2', 'asset-locked']);
    refused(await call(page, 'vault.review', 'nope'), 404, 'No such asset');
    refused(await call(page, 'vault.addAnnotation', 'asset-1', { x: 2, y: 0.5 }), 400, 'x and y must be numbers from 0 to 1');
    const pin = await call(page, 'vault.addAnnotation', 'asset-1', { kind: 'pin', x: 0.25, y: 0.5, text: 'Soften the rim light' });
    assert.equal(pin.value.author, ana);
    refused(await call(page, 'vault.addAnnotation', 'asset-locked', { x: 0.1, y: 0.1 }), 423, 'This asset is locked for sign-off');
    const stale = await call(page, 'vault.updateAnnotation', 'asset-1', pin.value.id, { x: 0.3, y: 0.5, ifRevision: 7 });
    refused(stale, 412, 'revision conflict');
    assert.equal(stale.body.current.id, pin.value.id);
    const moved = await call(page, 'vault.updateAnnotation', 'asset-1', pin.value.id, { x: 0.3, y: 0.5, ifRevision: 1 });
    assert.equal(moved.value.revision, 2);
    refused(await call(page, 'vault.addComment', 'asset-1', { body: '' }), 400, 'A comment needs a body');
    const comment = await call(page, 'vault.addComment', 'asset-1', { body: 'Agreed', annotationId: pin.value.id });
    refused(await call(page, 'vault.addComment', 'asset-1', { body: 'Lost', parentId: 'c999' }), 400, 'The comment it answers is not there');
    const answer = await call(page, 'vault.addComment', 'asset-1', { body: 'Done in v2', parentId: comment.value.id });
    assert.equal(answer.value.parentId, comment.value.id);
    assert.deepEqual((await call(page, 'vault.resolve', 'asset-1', pin.value.id, true)).value, { id: pin.value.id, resolved: true, by: ana });
    refused(await call(page, 'vault.resolve', 'asset-1', pin.value.id, 'yes'), 400, 'resolved must be true or false');
    refused(await call(page, 'vault.resolve', 'asset-1', 'n999', true), 404, 'No such note');
    assert.deepEqual(await bodies('PUT /v1/vault/assets/asset-1/resolutions/'), [{ resolved: true }, { resolved: 'yes' }, { resolved: true }]);
    const review = await call(page, 'vault.review', 'asset-1');
    assert.equal(review.value.annotations[0].resolved, true);
    assert.deepEqual(review.value.comments.map((c) => c.body), ['Agreed', 'Done in v2']);
    assert.equal((await call(page, 'vault.updateComment', 'asset-1', answer.value.id, { body: 'Done in v3' })).value.body, 'Done in v3');
    assert.equal((await call(page, 'vault.removeComment', 'asset-1', answer.value.id)).ok, true);
    refused(await call(page, 'vault.removeComment', 'asset-1', answer.value.id), 404, 'No such comment');
    // Folders: filing, access, deleting and bringing back.
    const adopted = await call(page, 'vault.adopt', 'f1', ['asset-1', 'asset-2']);
    assert.deepEqual(adopted.value, { folderId: 'f1', adopted: 2 });
    refused(await call(page, 'vault.adopt', 'f1', ['nope']), 404, 'No such asset: nope');
    refused(await call(page, 'vault.adopt', 'f1', 'asset-1'), 400, 'assetIds must be a list of ids');
    refused(await call(page, 'vault.setFolderAcl', 'f1', { mode: 'everyone' }), 400, 'mode must be team, private or people');
    assert.equal((await call(page, 'vault.setFolderAcl', 'f1', { mode: 'people', users: ['bo@acme.test'] })).ok, true);
    assert.equal((await call(page, 'vault.deleteFolder', 'f1')).value, null);
    refused(await call(page, 'vault.deleteFolder', 'f1'), 409, 'That folder is already deleted');
    refused(await call(page, 'vault.adopt', 'f1', ['asset-2']), 409, 'That folder is deleted');
    assert.equal((await call(page, 'vault.undeleteFolder', 'f1')).value.deleted, false);
    refused(await call(page, 'vault.undeleteFolder', 'f1'), 409, 'That folder is not deleted');
    refused(await call(page, 'vault.undeleteFolder', 'f9'), 404, 'No such folder');
    const rights = await call(page, 'vault.rights', ['f1', 'f9'], ['asset-1']);
    assert.deepEqual(rights.value, { folders: { f1: { canEdit: true, canShare: true } }, assets: { 'asset-1': { canEdit: true, canReview: true } } });
    assert.deepEqual(await bodies('POST /v1/vault/rights'), [{ folderIds: ['f1', 'f9'], assetIds: ['asset-1'] }]);
    assert.deepEqual((await call(page, 'vault.unfile', ['asset-2'])).value, { unfiled: 1 });
    assert.equal((await call(page, 'vault.features')).value.version, 1);
    // A folder kept from bo hides its assets from him; a folder of someone else's is not his to change.
    const bo = await ask('session bo@acme.test');
    const asBo = (method, p, body) => fetch(`${addresses.team}${p}`, {
      method, headers: { authorization: `Bearer ${bo}`, 'content-type': 'application/json' }, body: body && JSON.stringify(body),
    }).then(async (r) => ({ status: r.status, body: await r.json().catch(() => null) }));
    assert.equal((await call(page, 'vault.setFolderAcl', 'f1', { mode: 'private' })).ok, true);
    assert.deepEqual((await asBo('GET', '/v1/vault/assets')).body.assets.map((a) => a.id).sort(), ['asset-2', 'asset-locked']);
    assert.equal((await asBo('GET', '/v1/vault/assets/asset-1/review')).status, 404);
    assert.equal((await asBo('PUT', '/v1/vault/folders/f1/acl', { mode: 'team' })).status, 403);
    assert.equal((await asBo('PUT', `/v1/vault/assets/asset-2/annotations/${pin.value.id}`, { x: 0, y: 0 })).status, 404);
    // Library items.
    assert.equal((await call(page, 'vault.deleteLibraryItem', 'asset-2')).value, null);
    refused(await call(page, 'vault.deleteLibraryItem', 'asset-2'), 409, 'It is already deleted');
    assert.deepEqual((await call(page, 'vault.assets')).value.assets.map((a) => a.id).sort(), ['asset-1', 'asset-locked']);
    assert.equal((await call(page, 'vault.undeleteLibraryItem', 'asset-2')).value.deleted, false);
    assert.equal((await call(page, 'vault.removeAnnotation', 'asset-1', pin.value.id)).ok, true);
    refused(await call(page, 'vault.removeAnnotation', 'asset-1', pin.value.id), 404, 'No such note');
    assert.equal(await ask('count DELETE /v1/vault/assets/asset-1/annotations/'), '2');
  });

  await check('a rejected token on a second-step request ends the team-server session', async () => {
    assert.equal(await ask('fault GET /v1/me/mfa 401'), 'ok');
    refused(await call(page, 'mfa.status'), 401, 'injected');
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.server.token')), null);
  });
  await shot(page, 'sdk-probe-after.png');

  // Cloud mode: a page of its own signed in to the cloud with one company.
  const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member' };
  const cloudContext = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  await cloudContext.addInitScript(onboarded, ana);
  const cloud = await cloudContext.newPage();
  cloud.on('console', (m) => m.type() === 'error' && consoleErrors.push(m.text()));
  await cloud.goto(`${url}login?token=${token}`);
  await cloud.goto(url);
  await check('a cloud code sign-in with one company reaches the hub', async () => {
    await cloud.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await cloud.getByLabel('Work email').fill(ana);
    await cloud.getByRole('button', { name: 'Email me a code' }).click();
    await cloud.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies ${ana} ${JSON.stringify([acme])}`), 'ok');
    await cloud.getByLabel('Code from the email').fill(await ask(`code ${ana}`));
    await cloud.getByRole('button', { name: 'Sign in' }).click();
    await cloud.locator('.hub').waitFor({ timeout: 20000 });
  });

  await check('the second-step requests in cloud mode, case by case', async () => {
    assert.equal(await ask(`cloudrpc get_me ${JSON.stringify({ id: 'ana', role: 'member', mfa: { required: true } })}`), 'ok');
    const status = await call(cloud, 'mfa.status');
    assert.equal(status.value.enrolled, false);
    assert.equal(status.value.required, true);
    const enrolled = await call(cloud, 'mfa.enroll');
    assert.match(enrolled.value.secret, /^[A-Z2-7]+=*$/);
    const wrong = await call(cloud, 'mfa.confirm', '000000');
    refused(wrong, 400);
    assert.equal(wrong.code, 'mfa_invalid_code');
    const confirmed = await call(cloud, 'mfa.confirm', totp(enrolled.value.secret));
    assert.deepEqual(confirmed.value, { recoveryCodes: [] });
    const before = Date.now();
    const verified = await call(cloud, 'mfa.verify', { code: totp(enrolled.value.secret) });
    assert.equal(verified.ok, true, JSON.stringify(verified));
    assert.ok(verified.value.verifiedAt >= before - 60000 && verified.value.validUntil > verified.value.verifiedAt, JSON.stringify(verified));
    for (const [op, args] of [['mfa.verify', [{ recoveryCode: 'abcd-efgh' }]], ['mfa.regenerateRecoveryCodes', [totp(enrolled.value.secret)]]]) {
      const r = await call(cloud, op, ...args);
      refused(r, 501, "Recovery codes isn't available in the cloud");
      assert.equal(r.code, '0A000');
    }
    assert.equal((await call(cloud, 'mfa.disable', totp(enrolled.value.secret))).ok, true);
    assert.equal((await call(cloud, 'mfa.status')).value.enrolled, false);
  });

  await check('no console error but those the tests provoke', async () => {
    // Provoked: the refused requests of the tables (the browser logs each
    // failed load) and the rejected token; and the clip the chip names by
    // its own chip-scheme address, which this browser cannot load (the
    // real window can) and the frame's content policy holds back first.
    const unexpected = consoleErrors.filter((t) => !/Failed to load resource: the server responded with a status of (400|401|403|404|409|412|423|501)/.test(t)
      && t !== 'Failed to load resource: net::ERR_UNKNOWN_URL_SCHEME'
      && !/^Loading media from {1,2}'novra-plugin:\/\/localhost\/sdkprobe\/1\.0\.0\/clip\.webm' violates the following Content Security Policy directive: "media-src /.test(t));
    assert.deepEqual(unexpected, []);
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
