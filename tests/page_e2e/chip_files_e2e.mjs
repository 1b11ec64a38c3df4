// Chip files and flow files through the page's cloud client, against the
// fake cloud and the real headless program: a chip's file goes up through
// the host SDK and comes back the same, as bytes, by version, from a stream
// address, and saved to the Downloads folder; a flow picture is loaded once
// into the page's IndexedDB file cache and then served from it; a company
// image in the directory becomes an address fetched once. The program
// keeps the cloud session in a real Secret Service (gnome-keyring on a
// private bus).
//
// usage: node chip_files_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });

const { backends, ask, addresses } = await startBackends(backendsProgram);

const { root, env } = privateEnv('novra-chip-files-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];
const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member' };

// The bytes a page makes for `n` and `seed`, made the same way here.
const pattern = (n, seed) => {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * seed + 7) & 255;
  return b;
};
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const inPage = `const pattern = (n, seed) => { const b = new Uint8Array(n); for (let i = 0; i < n; i++) b[i] = (i * seed + 7) & 255; return b; };
  const hex = async (b) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', b))].map((x) => x.toString(16).padStart(2, '0')).join('');`;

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
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'Acme Studio', null, { timeout: 20000 });
  });

  for (const size of [3000, 6 * 1024 * 1024 + 4096]) {
    await check(`a chip file of ${size} bytes comes back as it went up, by version too`, async () => {
      const got = await page.evaluate(new Function('n', `${inPage} return (async () => {
        const files = globalThis.NovraSDK.caps.serverFiles;
        await files.upload('demo', 'docs', 'f' + n, pattern(n, 31), 'sheet.bin', 'first');
        await files.upload('demo', 'docs', 'f' + n, pattern(n, 17), 'sheet.bin', 'second');
        const current = await files.download('demo', 'docs', 'f' + n);
        const first = await files.download('demo', 'docs', 'f' + n, 1);
        return { current: await hex(current), first: await hex(first), size: current.byteLength };
      })();`), size);
      assert.equal(got.size, size);
      assert.equal(got.current, sha(pattern(size, 17)));
      assert.equal(got.first, sha(pattern(size, 31)));
    });
  }

  await check('a missing chip file fails as the team server would, with 404', async () => {
    const failure = await page.evaluate(() => globalThis.NovraSDK.caps.serverFiles.download('demo', 'docs', 'nope').then(
      () => null, (e) => ({ name: e.name, status: e.status })));
    assert.deepEqual(failure, { name: 'ServerHttpError', status: 404 });
  });

  await check('a chip file streams from the address the program hands out', async () => {
    const got = await page.evaluate(new Function(`${inPage} return (async () => {
      const files = globalThis.NovraSDK.caps.serverFiles;
      const s = await files.download('demo', 'docs', 'f3000', undefined, { mode: 'stream' });
      const r = await fetch(s.url);
      const part = await fetch(s.url, { headers: { range: 'bytes=10-19' } });
      return { name: s.name, mime: s.mime, size: s.size, digest: await hex(await r.arrayBuffer()),
               partStatus: part.status, part: [...new Uint8Array(await part.arrayBuffer())] };
    })();`));
    assert.equal(got.name, 'sheet.bin');
    assert.equal(got.mime, 'application/octet-stream');
    assert.equal(got.size, 3000);
    assert.equal(got.digest, sha(pattern(3000, 17)));
    assert.equal(got.partStatus, 206);
    assert.deepEqual(got.part, [...pattern(3000, 17).subarray(10, 20)]);
  });

  await check('a chip file saved without asking lands in the Downloads folder and can be revealed', async () => {
    fs.mkdirSync(path.join(env.HOME, 'Downloads'));
    const got = await page.evaluate(async () => {
      const saved = await globalThis.NovraSDK.caps.serverFiles.download('demo', 'docs', 'f3000', undefined, { mode: 'save', ask: false });
      return { path: saved.path, open: typeof saved.open, reveal: typeof saved.reveal };
    });
    assert.equal(path.dirname(got.path), path.join(env.HOME, 'Downloads'));
    assert.equal(sha(fs.readFileSync(got.path)), sha(pattern(3000, 17)));
    assert.deepEqual([got.open, got.reveal], ['function', 'function']);
  });

  await check('a flow picture is fetched once into the IndexedDB file cache, then served from it', async () => {
    const picture = fs.readFileSync(path.join(uiDir, 'public', 'novra.svg'));
    const stored = await page.evaluate(async (bytes) => globalThis.NovraSDK.api.cloud.uploadSmall(new Uint8Array(bytes),
      { orgId: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', bucket: 'flow-files' }), [...picture]);
    assert.equal(stored.sha256, sha(picture));
    const reply = { status: 200, body: { storage: { bucket: 'flow-files', path: stored.path, sha256: stored.sha256, size: picture.length, mime: 'image/svg+xml', name: 'logo.svg' } } };
    assert.equal(await ask(`cloudrpc flow_http ${JSON.stringify(reply)}`), 'ok');
    const objectGets = () => ask(`cloudcount GET /storage/v1/object/authenticated/flow-files/${stored.path}`);
    const before = Number(await objectGets());
    const load = () => page.evaluate(async () => [...await globalThis.NovraSDK.caps.flow.download('/v1/flow/docs/d1/files/logo')]);
    assert.deepEqual(Buffer.from(await load()), picture);
    assert.equal(Number(await objectGets()) - before, 1);
    const kept = await page.evaluate(() => new Promise((resolve, reject) => {
      const open = indexedDB.open('novra-file-cache', 1);
      open.onerror = () => reject(open.error);
      open.onsuccess = () => {
        const all = open.result.transaction('meta').objectStore('meta').getAll();
        all.onsuccess = () => resolve(all.result.map(({ key, size, mime }) => ({ key, size, mime })));
      };
    }));
    assert.deepEqual(kept, [{ key: stored.sha256, size: picture.length, mime: 'image/svg+xml' }]);
    assert.deepEqual(Buffer.from(await load()), picture);
    assert.equal(Number(await objectGets()) - before, 1);
  });

  await check('a person whose photo is a company image gets it as an address the page fetched once', async () => {
    const picture = fs.readFileSync(path.join(uiDir, 'src', 'assets', 'lamp.jpg'));
    const photo = await page.evaluate(async (b64) => globalThis.NovraSDK.api.cloud.uploadAsset(
      { orgId: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', kind: 'photo', dataUrl: `data:image/jpeg;base64,${b64}` }), picture.toString('base64'));
    assert.match(photo, /^0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11\/people\/[0-9a-f-]{36}\/photo-\d+\.jpg$/);
    const people = [{ username: 'ana', photoPath: photo }, { username: 'bo', photoPath: 'https://elsewhere.test/bo.png' }];
    assert.equal(await ask(`cloudrpc list_directory ${JSON.stringify(people)}`), 'ok');
    const listed = await page.evaluate(async () => {
      const first = await globalThis.NovraSDK.caps.directory.list();
      const again = await globalThis.NovraSDK.caps.directory.list();
      const r = await fetch(first[0].avatarUrl);
      return { first, again, bytes: [...new Uint8Array(await r.arrayBuffer())] };
    });
    assert.match(listed.first[0].avatarUrl, /^blob:/);
    assert.equal(listed.again[0].avatarUrl, listed.first[0].avatarUrl);
    assert.equal(listed.first[1].avatarUrl, undefined);
    assert.deepEqual(Buffer.from(listed.bytes), picture);
    assert.equal(await ask('cloudcount GET /storage/v1/object/sign/'), '1');
  });

  await check('signing out empties the file cache', async () => {
    await page.evaluate(() => globalThis.NovraSDK.api.cloud.signOut());
    const left = await page.waitForFunction(() => new Promise((resolve) => {
      const open = indexedDB.open('novra-file-cache', 1);
      open.onsuccess = () => {
        const n = open.result.transaction('meta').objectStore('meta').count();
        n.onsuccess = () => resolve(n.result === 0 ? 'empty' : false);
      };
      open.onerror = () => resolve(false);
    }), null, { timeout: 20000 });
    assert.equal(await left.jsonValue(), 'empty');
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
