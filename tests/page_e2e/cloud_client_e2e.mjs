// The page's cloud client against the fake cloud, through the real headless
// program: a code sign-in reaches the hub, database calls made through the
// host SDK carry the active company and are retried while the cloud
// refuses, and chip files go up through the program's cloud storage
// commands (one small, one resumable; sending the same bytes again changes
// nothing). With the company's own rules in the fake, chip-file versions,
// restores and file settings answer from the cloud, and a delete through the
// flow API sweeps the stored files it left behind. The program keeps the
// cloud session in a real Secret Service (gnome-keyring on a private bus).
//
// usage: node cloud_client_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, sleep, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });

const { backends, ask, addresses } = await startBackends(backendsProgram);

const { root, env } = privateEnv('novra-cloud-client-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];
const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member' };

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
  const page = await context.newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);

  await check('a code sign-in with one company reaches the hub', async () => {
    await page.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await page.getByLabel('Work email').fill('ana@acme.test');
    await page.getByRole('button', { name: 'Email me a code' }).click();
    await page.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies ana@acme.test ${JSON.stringify([acme])}`), 'ok');
    await page.getByLabel('Code from the email').fill(await ask('code ana@acme.test'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    // The header names the workspace until the company list has loaded.
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'Acme Studio', null, { timeout: 20000 })
      .catch(() => {});
    assert.equal(await page.textContent('#hub-title'), 'Acme Studio');
  });

  await check('a company database call is retried while the cloud refuses, and carries the company', async () => {
    assert.equal(await ask('cloudfault POST /rest/v1/rpc/pd_list 503 2'), 'ok');
    const before = Number(await ask('cloudcount POST /rest/v1/rpc/pd_list'));
    const answer = await page.evaluate(() => globalThis.NovraSDK.caps.serverData.list('demo', 'notes'));
    const after = Number(await ask('cloudcount POST /rest/v1/rpc/pd_list'));
    assert.equal(answer.fn, 'pd_list');
    assert.deepEqual(answer.args, { p_plugin: 'demo', p_collection: 'notes', p_org: acme.org_id });
    assert.equal(after - before, 3);
  });

  await check('a refusal that is not worth repeating reaches the caller at once, as a team-server error', async () => {
    assert.equal(await ask('cloudfault POST /rest/v1/rpc/pd_get 403 1'), 'ok');
    const before = Number(await ask('cloudcount POST /rest/v1/rpc/pd_get'));
    const failure = await page.evaluate(() => globalThis.NovraSDK.caps.serverData.get('demo', 'notes', 'n1').then(
      () => null, (e) => ({ name: e.name, status: e.status })));
    assert.equal(Number(await ask('cloudcount POST /rest/v1/rpc/pd_get')) - before, 1);
    assert.deepEqual(failure, { name: 'ServerHttpError', status: 500 });
  });

  for (const size of [1000, 6 * 1024 * 1024 + 4096]) {
    await check(`a chip file of ${size} bytes goes up through the cloud commands and is registered once`, async () => {
      const answers = await page.evaluate(async (n) => {
        const bytes = new Uint8Array(n);
        for (let i = 0; i < n; i++) bytes[i] = (i * 31 + 7) & 255;
        const files = globalThis.NovraSDK.caps.serverFiles;
        const first = await files.upload('demo', 'docs', `f${n}`, bytes, 'sheet.bin', 'first');
        const again = await files.upload('demo', 'docs', `f${n}`, bytes, 'sheet.bin', 'again');
        return { first, again };
      }, size);
      assert.equal(answers.first.v, 1);
      assert.equal(answers.first.size, size);
      assert.match(answers.first.sha256, /^[0-9a-f]{64}$/);
      assert.equal(await ask(`cloudobject plugin-files ${answers.first.path}`), String(size));
      assert.equal(answers.again.unchanged, true);
    });
  }
  await check('the large file went through a resumable upload, the small one did not', async () => {
    assert.equal(await ask('cloudcount POST /storage/v1/upload/resumable'), '1');
  });

  await check('the company answers chip-file versions, restores and file settings by its rules', async () => {
    assert.equal(await ask(`cloudcompany ${acme.org_id}`), 'ok');
    assert.equal(await ask('cloudmember ana@acme.test ana admin'), 'ok');
    const got = await page.evaluate(async () => {
      const files = globalThis.NovraSDK.caps.serverFiles;
      const versions = await files.versions('demo', 'docs', 'f1000');
      const restored = await files.restore('demo', 'docs', 'f1000', 1);
      const missing = await files.restore('demo', 'docs', 'f1000', 9).then(() => null, (e) => ({ status: e.status, message: e.message }));
      const config = await files.getConfig('demo');
      const refused = await files.setConfig('demo', { keepVersions: 0 });
      const kept = await files.setConfig('demo', { keepVersions: 4 });
      return { versions: versions.map((v) => v.v), restored: restored.v, missing, config, refused, kept, after: await files.getConfig('demo') };
    });
    assert.deepEqual(got, {
      versions: [1], restored: 2, missing: { status: 404, message: 'no such version' }, config: { keepVersions: 10 },
      refused: false, kept: true, after: { keepVersions: 4 },
    });
  });

  await check('a delete through the flow API sweeps the stored files it left, through the program', async () => {
    const members = await page.evaluate(async () => {
      const flow = globalThis.NovraSDK.caps.flow;
      const answer = await flow.call('GET', '/v1/flow/members');
      await flow.call('DELETE', '/v1/flow/docs/doc-brief');
      return answer;
    });
    assert.ok(members.some((m) => m.username === 'ana'));
    const swept = () => ask('cloudcount DELETE /storage/v1/object/flow-files');
    for (let i = 0; i < 100 && (await swept()) === '0'; i++) await sleep(100);
    assert.equal(await swept(), '1');
    const [body] = JSON.parse(await ask('cloudbodies DELETE /storage/v1/object/flow-files'));
    assert.deepEqual(JSON.parse(body).prefixes.sort(), ['a', 'b'].map((x) => `${acme.org_id}/${x.repeat(64)}`));
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
