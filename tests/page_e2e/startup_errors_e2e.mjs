// What the program sets aside at start reaches the person: with a damaged
// list of vault folders on disk, the real headless program moves it aside
// before any page listens, and the hub, loaded later in Debian's chromium,
// says which file went where until it is dismissed (screenshots kept in both
// themes at 1280 and 600 px).
//
// usage: node startup_errors_e2e.mjs <novra program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startHeadless, themeShots } from './harness.mjs';

const [program, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const { root, env } = privateEnv('novra-startup-errors-e2e-');
fs.mkdirSync(artifacts, { recursive: true });

const roots = path.join(env.NOVRA_DATA_DIR, 'artistvault', 'roots.json');
fs.mkdirSync(path.dirname(roots), { recursive: true });
fs.writeFileSync(roots, '[{"id":"lib","path":');

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await (await browser.newContext({ viewport: { width: 1280, height: 820 } })).newPage();
  await page.goto(`${url}login?token=${token}`);
  await page.evaluate(() => localStorage.setItem('novra.preview.allChips', '1'));
  const problem = page.locator('.engine-problem[role="alert"]');

  await check('the damaged list was set aside before any page listened, and the hub names both files', async () => {
    assert.ok(!fs.existsSync(roots));
    assert.equal(fs.readFileSync(`${roots}.corrupt`, 'utf8'), '[{"id":"lib","path":');
    await page.goto(url);
    await problem.waitFor({ timeout: 20000 });
    const text = await problem.locator('p').textContent();
    assert.ok(text.includes(`${roots} could not be read`), text);
    assert.ok(text.includes(`set aside as ${roots}.corrupt`), text);
    assert.equal(await problem.count(), 1);
    await themeShots(page, artifacts, 'startup-error');
  });

  await check('dismissed, it goes; a page loaded again is told again', async () => {
    await problem.getByRole('button', { name: 'Dismiss' }).click();
    await problem.waitFor({ state: 'detached', timeout: 5000 });
    await page.reload();
    await problem.waitFor({ timeout: 20000 });
    assert.equal(await problem.count(), 1);
  });

  await check('a later error event of the program shows beside it', async () => {
    await page.evaluate(() => window.__NOVRA_IPC__.__dispatch('engine-event',
      JSON.stringify({ type: 'error', message: 'The knowledge index could not be saved.', domain: 'knowledge' })));
    await page.locator('.engine-problem[data-domain="knowledge"]').waitFor({ timeout: 5000 });
    assert.equal(await problem.count(), 2);
  });
} catch (e) {
  result.failed++;
  console.log(`FAILED setup\n${e.stack || e}`);
} finally {
  await browser?.close();
  await headless?.stop();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
