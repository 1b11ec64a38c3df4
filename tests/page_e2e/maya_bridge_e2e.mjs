// The Maya bridge chip through the real program: the chip's built module
// installed in the headless program, its page in Debian's chromium, and the
// program's bridge capability carrying the bootstrap and the code to a
// Python interpreter that listens on loopback port 7220 as a command port.
//
// usage: node maya_bridge_e2e.mjs <novra program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startHeadless } from './harness.mjs';

const [program, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const { env } = privateEnv('novra-maya-bridge-e2e-');

// The chip as a package would install it: its manifest and the module the
// interface's build made of it.
const manifest = JSON.parse(fs.readFileSync(path.join(uiDir, '../chips/maya-bridge/manifest.json'), 'utf8'));
const modules = fs.readdirSync(path.join(distDir, 'assets')).filter((f) => /^ui-[\w-]{8}\.js$/.test(f))
  .map((f) => fs.readFileSync(path.join(distDir, 'assets', f), 'utf8'))
  .filter((code) => code.includes('"maya-bridge"') && code.includes('Launch Maya') && !code.includes('Toolbox'));
assert.equal(modules.length, 1, 'the build holds one module of the maya-bridge chip');
const chipDir = path.join(env.NOVRA_DATA_DIR, 'plugins', manifest.id, manifest.version);
fs.mkdirSync(chipDir, { recursive: true });
fs.writeFileSync(path.join(chipDir, 'manifest.json'), JSON.stringify({ ...manifest, name: manifest.label }));
fs.writeFileSync(path.join(chipDir, 'ui.js'), modules[0]);
// Switched on, as the company's catalog would leave it: the program's
// bridge serves switched-on chips only.
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'modules.json'),
  JSON.stringify({ modules: [{ id: manifest.id }], source: 'catalog', updatedAt: Date.now() }));

// The command port, on the port the chip's grant names.
const port = spawn('python3', [path.join(uiDir, 'tests/built_in/command_port.py'), 'python', '7220'], { stdio: ['ignore', 'pipe', 'inherit'] });
const listening = await new Promise((resolve, reject) => {
  readline.createInterface({ input: port.stdout }).once('line', resolve);
  port.once('exit', (code) => reject(new Error(`the command port stopped (${code}); is 127.0.0.1:7220 taken?`)));
});
assert.equal(listening, '7220');

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console error: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.evaluate(() => localStorage.setItem('novra.preview.allChips', '1'));
  await page.goto(headless.url);
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });

  // The page's own start-up (before the chip opens) is not this test's to judge.
  let fromChip = 0;
  const view = chipView(page, 'maya-bridge');
  await check('the installed chip connects through the program and bootstraps the command port', async () => {
    fromChip = problems.length;
    await page.locator('#chip-tiles .chip-tile[data-chip-id="maya-bridge"]').click({ timeout: 20000 });
    await view.getByRole('button', { name: 'Connect' }).click();
    await view.locator('[data-testid="bridge-status"][data-link="connected"]').waitFor({ timeout: 15000 });
  });

  await check('code runs in the interpreter and its output and errors come back', async () => {
    await view.getByLabel('Python code').fill('import sys\nprint("hello from", sys.version_info[0])\nsquare = 7 * 7');
    await view.getByRole('button', { name: 'Run' }).click();
    const first = view.locator('[data-testid="bridge-result"][data-ok="true"]');
    await first.waitFor({ timeout: 15000 });
    assert.match(await first.textContent(), /^Ran in \d+ mshello from 3/);
    await view.getByLabel('Python code').fill('print(square)\nraise KeyError("no such node")');
    await view.getByRole('button', { name: 'Run' }).click();
    const second = view.locator('[data-testid="bridge-result"][data-ok="false"]');
    await second.waitFor({ timeout: 15000 });
    const text = await second.textContent();
    assert.match(text, /49/);
    assert.match(text, /KeyError: 'no such node'/);
    await second.scrollIntoViewIfNeeded();
    await page.screenshot({ path: path.join(artifacts, 'maya-bridge-through-the-program.png') });
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('disconnecting closes the session', async () => {
    await view.getByRole('button', { name: 'Disconnect' }).click();
    await view.locator('[data-testid="bridge-status"][data-link="disconnected"]').waitFor();
  });
} finally {
  await browser?.close();
  await headless?.stop();
  port.kill();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
