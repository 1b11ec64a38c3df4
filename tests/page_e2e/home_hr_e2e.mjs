// Home's HR widgets in the real program, headless, through its page in
// Debian's chromium, reading the HR chip's records from the fake team
// server: announcements with an acknowledgement, who is in today with a
// team filter, my time off, the team calendar, the holidays of a chosen
// region kept in the layout, the day's status set from the header, and a
// failing collection that only its widget reports.
//
// usage: node home_hr_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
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
await ask('account hana pw-hana');
await ask(`directory ${JSON.stringify([
  { username: 'ana', displayName: 'Ana Reyes', team: 'Art' }, { username: 'ben', displayName: 'Ben Ode', team: 'Code' },
  { username: 'cy', displayName: 'Cy Lam', team: 'Art' }, { username: 'dee', displayName: 'Dee Park', team: 'Code' },
])}`);

const signIn = async (user) => {
  const r = await fetch(`${team}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username: user, password: `pw-${user}` }) });
  return (await r.json()).token;
};
const put = async (token, collection, id, body) => {
  const r = await fetch(`${team}/v1/plugin-data/hr/${collection}/${id}`, { method: 'PUT',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` }, body: JSON.stringify({ body, acl: { mode: 'team' } }) });
  assert.equal(r.status, 200, `${collection}/${id}`);
};
const list = async (token, chip, collection) =>
  (await fetch(`${team}/v1/plugin-data/${chip}/${collection}`, { headers: { Authorization: `Bearer ${token}` } })).json();

const local = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const now = new Date();
const today = local(now);
const inDays = (n) => local(new Date(now.getFullYear(), now.getMonth(), now.getDate() + n));

// The HR chip's records, written by HR.
const hr = await signIn('hana');
for (const [id, name, t] of [['ben', 'Ben Ode', 'Code'], ['cy', 'Cy Lam', 'Art'], ['dee', 'Dee Park', 'Code']]) {
  await put(hr, 'employees', `e-${id}`, { username: id, name, team: t });
}
await put(hr, 'leaveRequests', 'l-ben', { username: 'ben', from: today, to: inDays(1), type: 'Annual', status: 'approved' });
await put(hr, 'leaveRequests', 'l-ana', { username: 'ana', from: inDays(20), to: inDays(22), type: 'Annual', status: 'approved' });
await put(hr, 'wfhRequests', 'w-dee', { username: 'dee', date: today, status: 'approved' });
await put(hr, 'balances', 'b-ana', { username: 'ana', type: 'Annual', total: 25, used: 5, year: now.getFullYear() });
await put(hr, 'announcements', 'a-move', { title: 'Studio move', body: 'We move to the new floor on Friday.', needsAck: true, postedAt: Date.now() - 86_400_000 });
await put(hr, 'announcements', 'a-pizza', { title: 'Pizza Friday', body: 'In the kitchen at one.', postedAt: Date.now() });

const { root, env } = privateEnv('novra-home-hr-e2e-');
let browser;
let headless;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await (await browser.newContext({ viewport: { width: 1360, height: 1000 } })).newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  await page.goto(`${headless.url}login?token=${headless.token}`);
  await page.evaluate(() => localStorage.setItem('novra.onboarded.ana', '1'));
  const anaToken = await signIn('ana');
  // Ana's own record is hers to update.
  await put(anaToken, 'employees', 'e-ana', { username: 'ana', name: 'Ana Reyes', team: 'Art', phone: '555-0101' });
  const openHome = async () => {
    await page.goto(`${headless.url}?_clServer=${encodeURIComponent(team)}&_clToken=${anaToken}&_clUser=ana`);
    await page.locator('#home-announcements').waitFor({ timeout: 20000 });
  };
  const widget = (id) => page.locator(`.widget-grid [data-widget="${id}"]`);
  const group = (status) => widget('whosin').locator(`[data-status="${status}"] dd`);

  await check('announcements list the one waiting for an acknowledgement first, and acknowledge it', async () => {
    await openHome();
    const order = () => page.locator('#home-announcements [data-announcement]').evaluateAll((els) => els.map((e) => e.dataset.announcement));
    assert.deepEqual(await order(), ['a-move', 'a-pizza']);
    await widget('announcements').getByRole('button', { name: 'Read' }).first().click();
    await widget('announcements').getByText('We move to the new floor on Friday.').waitFor();
    await page.screenshot({ path: path.join(artifacts, 'headless-home-hr.png'), fullPage: true });
    await widget('announcements').getByRole('button', { name: 'Acknowledge' }).click();
    await widget('announcements').getByText('Acknowledged ✓').waitFor();
    const acks = await list(anaToken, 'hr', 'announcementAcks');
    assert.equal(acks.length, 1);
    assert.equal(acks[0].owner, 'ana');
    assert.equal(acks[0].body.announcementId, 'a-move');
    await openHome();
    await widget('announcements').getByText('Acknowledged ✓').waitFor({ timeout: 10000 });
    assert.deepEqual(await order(), ['a-pizza', 'a-move']);
  });

  await check('who is in today: away on leave, WFH, in; the team filter is kept on this device', async () => {
    assert.equal(await group('away').textContent(), 'Ben Ode');
    assert.equal(await group('wfh').textContent(), 'Dee Park');
    assert.equal(await group('in').textContent(), 'Ana Reyes, Cy Lam');
    await widget('whosin').getByRole('combobox').selectOption('Art');
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.home.teamFilter')), 'Art');
    assert.equal(await widget('whosin').locator('[data-status]').count(), 1);
    await openHome();
    assert.equal(await widget('whosin').getByRole('combobox').inputValue(), 'Art');
    assert.equal(await group('in').textContent(), 'Ana Reyes, Cy Lam');
    await widget('whosin').getByRole('combobox').selectOption('');
  });

  await check('my time off shows the balance and the booked leave', async () => {
    await widget('timeoff').locator('#home-balances').getByText('20').waitFor();
    assert.match(await widget('timeoff').locator('#home-balances').textContent(), /Annual\s*20\s*of 25 days left/);
    assert.match(await widget('timeoff').locator('#home-upcoming-leave').textContent(), /^Annual · /);
  });

  await check('the team calendar shows who is away today', async () => {
    const text = await widget('calendar').textContent();
    assert.match(text, /Ben Ode · Annual/);
    assert.match(text, /Dee Park · WFH/);
  });

  await check('the holiday region is kept in the user’s layout', async () => {
    assert.equal(await widget('holidays').locator('#home-holidays li').count(), 5);
    await widget('holidays').getByRole('combobox').selectOption('gb');
    let docs = [];
    for (let i = 0; i < 50 && docs.length === 0; i++) {
      docs = await list(anaToken, '_core', 'homeLayout');
      if (docs.length === 0) await page.waitForTimeout(100);
    }
    assert.deepEqual(docs[0].body.layout.items.find((i) => i.id === 'holidays').opts, { regions: ['gb'] });
    await openHome();
    assert.equal(await widget('holidays').getByRole('combobox').inputValue(), 'gb');
  });

  await check('setting my status writes my HR record and shows in who is in', async () => {
    await page.getByRole('button', { name: 'Set my status' }).click();
    await page.getByRole('group', { name: 'Set my status' }).getByRole('button', { name: 'Remote' }).click();
    await group('remote').getByText('Ana Reyes').waitFor({ timeout: 10000 });
    const mine = (await list(anaToken, 'hr', 'employees')).find((d) => d.id === 'e-ana');
    assert.deepEqual({ ...mine.body }, { username: 'ana', name: 'Ana Reyes', team: 'Art', phone: '555-0101', status: 'remote', statusDay: today, lateUntil: null });
  });

  await check('a failing collection shows its error only where it is needed', async () => {
    assert.equal(await ask('fault GET /v1/plugin-data/hr/balances 500'), 'ok');
    await openHome();
    await widget('timeoff').getByText('injected').waitFor({ timeout: 10000 });
    assert.equal(await widget('announcements').getByText('injected').count(), 0);
    assert.equal(await widget('whosin').getByText('injected').count(), 0);
    assert.equal(await group('away').textContent(), 'Ben Ode');
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
