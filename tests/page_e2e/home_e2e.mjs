// Home in the real program, headless, through its page in Debian's
// chromium, signed in to the fake team server: customising the widget grid
// by dragging, the keyboard, resizing, removing and adding, Cancel and Done,
// and the layout kept for each user.
//
// usage: node home_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
await ask('account ana pw-ana');
await ask('account ben pw-ben');

const { root, env } = privateEnv('novra-home-e2e-');
const signIn = async (user) => {
  const r = await fetch(`${team}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password: `pw-${user}` }) });
  return (await r.json()).token;
};
const serverDocs = async (token) => (await fetch(`${team}/v1/plugin-data/_core/homeLayout`, { headers: { Authorization: `Bearer ${token}` } })).json();

let browser;
let headless;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1360, height: 900 } });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  await page.goto(`${headless.url}login?token=${headless.token}`);
  // Both users have been through the first-time tour.
  await page.evaluate(() => ['ana', 'ben'].forEach((u) => localStorage.setItem(`novra.onboarded.${u}`, '1')));

  // Hands the page a team-server session for `user` and waits for the grid.
  const openHomeAs = async (user) => {
    const token = await signIn(user);
    await page.goto(`${headless.url}?_clServer=${encodeURIComponent(team)}&_clToken=${token}&_clUser=${user}`);
    await page.locator('.widget-grid [data-widget]').first().waitFor({ timeout: 20000 });
    await page.waitForTimeout(300);
    return token;
  };
  const order = () => page.locator('.widget-grid [data-widget]').evaluateAll((els) => els.map((e) => e.dataset.widget));
  const announced = () => page.textContent('#home-announce');
  const handle = (title) => page.getByRole('button', { name: new RegExp(`^Move ${title}, position`) });
  const standard = ['announcements', 'timeoff', 'whosin', 'holidays', 'calendar', 'chips'];

  let anaToken;
  await check('Home greets the user with the standard layout', async () => {
    anaToken = await openHomeAs('ana');
    assert.match(await page.textContent('.home-title'), /^Good (morning|afternoon|evening), Ana$/);
    assert.deepEqual(await order(), standard);
  });

  await check('Cancel drops the working copy and writes nothing', async () => {
    await page.getByRole('button', { name: 'Customize' }).click();
    await page.getByRole('button', { name: 'Remove Announcements' }).click();
    assert.equal(await announced(), 'Announcements removed. Add it back from Add widgets.');
    await page.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await announced(), 'Changes discarded.');
    assert.deepEqual(await order(), standard);
    assert.deepEqual(await serverDocs(anaToken), []);
  });

  await check('customise: drag, keyboard, resize, remove and add', async () => {
    await page.getByRole('button', { name: 'Customize' }).click();
    await page.getByRole('heading', { name: 'Customize your Home' }).waitFor();
    await page.screenshot({ path: path.join(artifacts, 'headless-home-customise.png') });
    // Drag "My time off" by its handle onto "Announcements".
    const from = await handle('My time off').boundingBox();
    const onto = await page.locator('[data-widget="announcements"]').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(onto.x + 40, onto.y + 60, { steps: 8 });
    await page.mouse.up();
    assert.equal(await announced(), 'My time off moved to position 1 of 6.');
    assert.deepEqual((await order()).slice(0, 2), ['timeoff', 'announcements']);
    // A drag aborted with Escape moves nothing.
    const chips = await handle('Your chips').boundingBox();
    await page.mouse.move(chips.x + 5, chips.y + 5);
    await page.mouse.down();
    await page.mouse.move(chips.x - 200, chips.y - 200, { steps: 4 });
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.equal(await announced(), 'Move cancelled.');
    assert.equal((await order()).at(-1), 'chips');
    // The keyboard on a handle: up moves one place earlier.
    await handle('Your chips').focus();
    await page.keyboard.press('ArrowUp');
    assert.equal(await announced(), 'Your chips moved to position 5 of 6.');
    await page.locator('[data-widget="whosin"] [aria-label="Large"]').click();
    assert.equal(await announced(), "Who's in today is now large.");
    await page.getByRole('button', { name: 'Remove Upcoming holidays' }).click();
    await page.getByRole('button', { name: 'Add widgets' }).click();
    await page.screenshot({ path: path.join(artifacts, 'headless-home-add-widgets.png') });
    await page.getByRole('switch', { name: 'Upcoming holidays' }).locator('xpath=ancestor::label[1]').click();
    assert.equal((await order()).at(-1), 'holidays');
    await page.getByRole('button', { name: 'Remove Team calendar' }).click();
  });

  const saved = ['timeoff', 'announcements', 'whosin', 'chips', 'holidays'];
  await check('Done saves the layout to the server and this device', async () => {
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await announced(), 'Home layout saved.');
    assert.deepEqual(await order(), saved);
    await page.waitForFunction(() => localStorage.getItem('novra.home.layout.ana') !== null);
    for (let i = 0; i < 50 && (await serverDocs(anaToken)).length === 0; i++) await page.waitForTimeout(100);
    const docs = await serverDocs(anaToken);
    assert.equal(docs.length, 1);
    assert.equal(docs[0].id, 'ana');
    assert.equal(docs[0].owner, 'ana');
    assert.deepEqual(docs[0].body.layout.items.map((i) => i.id), ['timeoff', 'announcements', 'whosin', 'chips', 'holidays']);
    assert.deepEqual(docs[0].body.layout.hidden, ['calendar']);
    assert.equal(docs[0].body.layout.items.find((i) => i.id === 'whosin').size, 'l');
  });

  await check('the layout is kept per user', async () => {
    await openHomeAs('ben');
    assert.deepEqual(await order(), standard);
    await openHomeAs('ana');
    assert.deepEqual(await order(), saved);
    // The server's copy stands even without the local one.
    await page.evaluate(() => localStorage.removeItem('novra.home.layout.ana'));
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.home.layout.ben')), null);
    await openHomeAs('ana');
    assert.deepEqual(await order(), saved);
  });

  await check('entering and leaving customising without changes writes nothing', async () => {
    const before = JSON.stringify(await serverDocs(anaToken));
    await page.getByRole('button', { name: 'Customize' }).click();
    await page.getByRole('button', { name: 'Done' }).click();
    assert.equal(await announced(), 'No changes to save.');
    await page.waitForTimeout(300);
    assert.equal(JSON.stringify(await serverDocs(anaToken)), before);
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
