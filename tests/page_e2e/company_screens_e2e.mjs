// The company side of the hub in the real program, headless, through its
// page in Debian's chromium against the fake team server and cloud: the
// Chips view (category filter, sort, arrow keys, a tile waiting for the
// server, the one-time question before a giga chip, a tile named by its
// manifest's label), a pinned entry opening its chip at the entry's route,
// Profile's forms and team timeline, a joiner's welcome journey on Home;
// then, signed in to the cloud as an owner, Home's company widgets through
// their setup states with the compliance calendar, and Help & support's
// company requests listed and answered.
//
// usage: node company_screens_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipFrame, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name) });

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-company-screens-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, serverUrl: addresses.team, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));

// Three chip packages as tar makes them, named by `label` only; each shows
// the route it was last opened at.
function chipPackage(id, label, tile, entries = []) {
  const dir = path.join(root, id);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'manifest.json'), JSON.stringify({
    schemaVersion: 1, id, label, version: '1.0.0', engineApiRange: '0.28.0', entry: { ui: 'ui.js' },
    surfaces: { tile: { label, ...tile }, entries },
  }));
  fs.writeFileSync(path.join(dir, 'ui.js'), `
const SDK = globalThis.NovraSDK;
const React = SDK.react;
const { jsx } = SDK.reactJsxRuntime;
function Detail({ chipId }) {
  const [route, setRoute] = React.useState('');
  React.useEffect(() => SDK.caps.notify.onOpenRoute(chipId, setRoute), [chipId]);
  return jsx('p', { id: '${id}-route', children: 'Route: ' + route });
}
export default { Detail };
`);
  const file = path.join(root, `${id}.tgz`);
  execFileSync('tar', ['-czf', file, '-C', dir, '.']);
  return { file, sha256: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex') };
}
const chips = {
  colossus: chipPackage('colossus', 'Colossus', { category: 'Company', tier: 'giga', order: 1 }),
  atlas: chipPackage('atlas', 'Atlas', { category: 'Creative', tier: 'std', order: 2 },
    [{ id: 'maps', label: 'Maps', route: 'section/maps' }, { id: 'Bad_Id', label: 'Dropped', route: 'x' }]),
  beacon: chipPackage('beacon', 'Beacon', { category: 'Creative', tier: 'mega', order: 3 }),
};
const modules = [];
for (const [id, p] of Object.entries(chips)) {
  assert.equal(await ask(`plugin ${id} 1.0.0 ${p.file}`), 'ok');
  modules.push({ id, enabled: true, available: true, latestVersion: '1.0.0', sha256: p.sha256 });
}
// Turned on by the server, but its package is not there yet.
modules.push({ id: 'drift', enabled: true, available: true, latestVersion: '1.0.0', sha256: 'ab'.repeat(32) });
assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules })}`), 'ok');
for (const who of ['ana', 'bo', 'cy']) assert.equal(await ask(`account ${who}@acme.test pw-${who}`), 'ok');
assert.equal(await ask('account boss@acme.test pw-boss admin'), 'ok');
assert.equal(await ask(`directory ${JSON.stringify([
  { username: 'ana@acme.test', displayName: 'Ana', team: 'Art' }, { username: 'bo@acme.test', displayName: 'Bo', team: 'Art' },
  { username: 'cy@acme.test', displayName: 'Cy', team: 'Code' },
])}`), 'ok');

// The team server's own API, as each user.
const tokens = {};
const team = async (who, method, pathName, body) => {
  tokens[who] ??= await ask(`session ${who}@acme.test`);
  const r = await fetch(`${addresses.team}${pathName}`, { method, headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens[who]}` },
    body: body === undefined ? undefined : JSON.stringify(body) });
  return { status: r.status, body: await r.json().catch(() => null) };
};
const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

// The cloud session's refresh token goes to the keyring.
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  await context.addInitScript(() => {
    localStorage.setItem('novra.onboarded.ana@acme.test', '1');
    if (localStorage.getItem('novra.sidebar.pinsReset') === null) {
      localStorage.setItem('novra.sidebar.pins', JSON.stringify(['atlas#maps']));
      localStorage.setItem('novra.sidebar.pinsReset', '2026-11-08');
    }
  });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') console.log(`console error: ${m.text()}`);
  });
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);
  await page.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
  await page.getByLabel('Server address').fill(addresses.team);
  await page.getByLabel('Work email').fill('ana@acme.test');
  await page.getByLabel('Password').fill('pw-ana');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('.hub').waitFor({ timeout: 20000 });

  const tiles = () => page.locator('#chip-tiles .chip-tile[data-chip-id]').evaluateAll((els) => els.map((e) => e.dataset.chipId));
  await check('the Chips view shows installed chips by their label and a tile waiting for the server', async () => {
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    await page.waitForFunction(() => document.querySelectorAll('#chip-tiles .chip-tile[data-chip-id]').length === 3, null, { timeout: 40000 });
    assert.deepEqual(await tiles(), ['colossus', 'atlas', 'beacon']);
    assert.equal(await page.locator('.chip-tile[data-chip-id="atlas"] .chip-tile-name').textContent(), 'Atlas');
    const pending = page.locator('.chip-pending[data-chip-id="drift"]');
    await pending.waitFor({ timeout: 10000 });
    assert.match(await pending.textContent(), /Waiting for server…/);
    assert.ok(await page.getByRole('button', { name: 'Settings › Local chips' }).isVisible());
    await shot(page, 'company-chips-view.png');
  });

  await check('the category filter and the sort change the tiles shown', async () => {
    await page.locator('.chip-category[data-category="Company"]').click();
    assert.deepEqual(await tiles(), ['colossus']);
    assert.equal(await page.locator('.chip-pending').count(), 0);
    await shot(page, 'company-chips-filtered.png');
    await page.locator('.chip-category[data-category="all"]').click();
    await page.getByRole('button', { name: /^Sort: / }).click();
    await page.getByRole('menuitemradio', { name: 'Name' }).click();
    assert.deepEqual(await tiles(), ['atlas', 'beacon', 'colossus']);
    await page.getByRole('button', { name: /^Sort: / }).click();
    await page.getByRole('menuitemradio', { name: 'Size' }).click();
    assert.deepEqual(await tiles(), ['colossus', 'beacon', 'atlas']);
    await page.getByRole('button', { name: /^Sort: / }).click();
    await page.getByRole('menuitemradio', { name: 'Suggested' }).click();
    assert.deepEqual(await tiles(), ['colossus', 'atlas', 'beacon']);
  });

  await check('arrow keys move between tiles', async () => {
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('data-chip-id'));
    await page.locator('.chip-tile[data-chip-id="colossus"]').focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'atlas');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'beacon');
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'beacon');
    await page.keyboard.press('Home');
    assert.equal(await focused(), 'colossus');
    await page.keyboard.press('End');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await focused(), 'atlas');
  });

  await check('a giga chip asks once before it opens; headless, the open chip offers no window it cannot open', async () => {
    await page.locator('.chip-tile[data-chip-id="colossus"]').click();
    const ask1 = page.getByRole('alertdialog', { name: 'Open Colossus?' });
    await ask1.waitFor({ timeout: 5000 });
    await shot(page, 'company-chips-giga-ack.png');
    await ask1.getByRole('button', { name: 'Not now' }).click();
    await ask1.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.giga.ack.colossus')), null);
    await page.locator('.chip-tile[data-chip-id="colossus"]').click();
    await page.getByRole('alertdialog', { name: 'Open Colossus?' }).getByRole('button', { name: 'Open' }).click();
    await chipView(page, 'colossus').locator('#colossus-route').waitFor({ timeout: 15000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('novra.giga.ack.colossus')), '1');
    assert.equal(await page.textContent('#hub-title'), 'Colossus');
    assert.equal(await page.getByRole('button', { name: 'Open in new window' }).count(), 0);
    await shot(page, 'company-chips-open-chip.png');
    // Nor does the tile's menu.
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    await page.locator('.chip-tile[data-chip-id="colossus"]').click({ button: 'right' });
    await page.getByRole('menu').waitFor({ timeout: 5000 });
    assert.equal(await page.getByRole('menuitem', { name: 'Open in new window' }).count(), 0);
    await page.keyboard.press('Escape');
    await page.locator('.sidebar .nav-item', { hasText: 'Chips' }).click();
    await page.locator('.chip-tile[data-chip-id="colossus"]').click();
    await chipView(page, 'colossus').locator('#colossus-route').waitFor({ timeout: 15000 });
    assert.equal(await page.getByRole('alertdialog').count(), 0);
  });

  await check("a pinned entry is labelled by the entry and opens its chip at the entry's route", async () => {
    const pin = page.locator('.sidebar [data-pin="atlas#maps"]');
    await pin.waitFor({ timeout: 10000 });
    assert.equal(await pin.locator('.nav-label').textContent(), 'Maps');
    await pin.click();
    const atlas = await chipFrame(page, 'atlas');
    await atlas.waitForFunction(() => document.querySelector('#atlas-route')?.textContent === 'Route: section/maps', null, { timeout: 15000 });
    await shot(page, 'company-pinned-entry.png');
  });

  await check('Profile saves and submits a form and shows the team timeline', async () => {
    const sent = await team('boss', 'POST', '/v1/perf/batches', { title: 'Quarterly check-in', assignees: ['ana@acme.test'], dueDate: day(14), questions: [
      { id: 'went-well', label: 'What went well?', required: true },
      { id: 'score', label: 'How was the quarter?', type: 'rating', required: true },
    ] });
    assert.equal(sent.status, 201);
    assert.equal((await team('bo', 'POST', '/v1/perf/batches', { title: 'x', assignees: ['cy@acme.test'] })).status, 403);
    // Ana manages her team's people, so she sees everyone's time off; her
    // timeline keeps her own team's.
    assert.equal((await team('boss', 'PUT', '/v1/admin/functions/ana@acme.test', { functions: ['hr_manager'] })).status, 200);
    const bo = await team('bo', 'POST', '/v1/timeoff/requests', { kind: 'Annual leave', from: day(3), to: day(5) });
    const cy = await team('cy', 'POST', '/v1/timeoff/requests', { kind: 'Annual leave', from: day(2), to: day(2) });
    assert.equal((await team('boss', 'POST', `/v1/timeoff/requests/${bo.body.id}/decision`, { approved: true })).status, 200);
    assert.equal((await team('boss', 'POST', `/v1/timeoff/requests/${cy.body.id}/decision`, { approved: true })).status, 200);
    assert.equal((await team('boss', 'POST', `/v1/timeoff/requests/${cy.body.id}/decision`, { approved: true })).status, 409);

    await page.getByRole('button', { name: 'Profile and company' }).click();
    await page.getByRole('menuitem', { name: 'My Profile' }).click();
    const card = page.locator('.profile-form-card', { hasText: 'Quarterly check-in' });
    await card.waitFor({ timeout: 15000 });
    const timeline = page.locator('.team-timeline li');
    await timeline.first().waitFor({ timeout: 10000 });
    assert.deepEqual(await timeline.evaluateAll((els) => els.map((e) => e.dataset.user)), ['bo@acme.test']);
    await card.getByRole('button', { name: 'Submit' }).click();
    assert.match(await card.getByRole('alert').textContent(), /Answer “What went well\?”, “How was the quarter\?” first\./);
    await card.getByLabel('What went well?').fill('  We shipped the atlas.  ');
    await card.getByRole('button', { name: 'Save draft' }).click();
    await card.getByText('Draft saved.').waitFor({ timeout: 10000 });
    let mine = (await team('ana', 'GET', '/v1/perf/requests')).body[0];
    assert.deepEqual([mine.status, mine.answers], ['open', { 'went-well': 'We shipped the atlas.' }]);
    await card.locator('.profile-rating-dot', { hasText: '4' }).click();
    assert.ok(await card.getByRole('radio', { name: '4 of 5' }).isChecked());
    await card.getByRole('button', { name: 'Submit' }).click();
    await card.getByText('Submitted. Thank you.').waitFor({ timeout: 10000 });
    mine = (await team('ana', 'GET', '/v1/perf/requests')).body[0];
    assert.deepEqual([mine.status, mine.answers], ['submitted', { 'went-well': 'We shipped the atlas.', score: 4 }]);
    assert.equal(await card.getByRole('button', { name: 'Submit' }).count(), 0);
    assert.equal((await team('ana', 'PUT', `/v1/perf/requests/${mine.id}/answers`, { answers: {} })).status, 423);
    await card.scrollIntoViewIfNeeded();
    await shot(page, 'company-profile-forms.png');
  });

  await check("a joiner's Home shows their welcome journey", async () => {
    const opened = await team('boss', 'POST', '/v1/offboarding/cases', { kind: 'joining', person: 'ana@acme.test', startDate: day(-3),
      steps: [{ title: 'Collect your laptop', done: true }, { title: 'Meet your buddy' }] });
    assert.equal(opened.status, 200);
    assert.equal((await team('ana', 'POST', '/v1/offboarding/cases', { kind: 'joining', person: 'ana@acme.test' })).status, 403);
    await page.reload();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    const welcome = page.locator('[data-widget="welcome"]');
    await welcome.waitFor({ timeout: 20000 });
    assert.match(await welcome.textContent(), /1 of 2 steps done\./);
    assert.match(await welcome.textContent(), /Next: Meet your buddy/);
    await shot(page, 'company-home-welcome.png');
  });

  // The cloud owner, in a browser profile of its own.
  const cloudContext = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const cloud = await cloudContext.newPage();
  cloud.on('console', (m) => {
    if (m.type() === 'error') console.log(`cloud console error: ${m.text()}`);
  });
  await cloud.goto(`${url}login?token=${token}`);
  const org = '5c1e2a7b-7d44-4c1e-9b1a-2f6c3d8e9a10';
  const acme = { org_id: org, name: 'Acme Studio', role: 'owner', setup_completed: false };
  assert.equal(await ask(`filing ${org} ${JSON.stringify({ due_date: day(20), title: 'VAT return', authority: 'Revenue' })}`), 'ok');
  assert.equal(await ask(`filing ${org} ${JSON.stringify({ due_date: day(400), title: 'Too far away' })}`), 'ok');
  assert.equal(await ask(`companyrequest ${org} ${JSON.stringify({ id: 'r-1', title: 'Export every project file', detail: 'For the yearly archive.', requested_by: 'u-bo', created_at: '2026-12-01T09:00:00Z' })}`), 'ok');
  assert.equal(await ask(`companyrequest ${org} ${JSON.stringify({ id: 'r-2', title: 'Delete the old vault', requested_by: 'u-cy', created_at: '2026-12-02T09:00:00Z' })}`), 'ok');

  const setupState = () => cloud.locator('.company-setup-widget').getAttribute('data-setup-state');
  const waitSetup = (state) => cloud.waitForFunction((s) => document.querySelector('.company-setup-widget')?.dataset.setupState === s, state, { timeout: 15000 });
  const setupDialog = cloud.getByRole('dialog', { name: 'Company setup' });

  await check('an owner signs in to the cloud; Getting started says Set up and filings list the deadlines', async () => {
    await cloud.goto(url);
    await cloud.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await cloud.getByLabel('Work email').fill('olga@acme.test');
    await cloud.getByRole('button', { name: 'Email me a code' }).click();
    await cloud.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies olga@acme.test ${JSON.stringify([acme])}`), 'ok');
    await cloud.getByLabel('Code from the email').fill(await ask('code olga@acme.test'));
    await cloud.getByRole('button', { name: 'Sign in' }).click();
    await setupDialog.waitFor({ timeout: 20000 }).catch(async (e) => {
      await shot(cloud, 'company-cloud-sign-in-failed.png');
      throw e;
    });
    await setupDialog.getByRole('button', { name: 'Finish later' }).click();
    await waitSetup('setup');
    assert.equal(await cloud.locator('[data-setup-action]').textContent(), 'Set up');
    const filings = cloud.locator('[data-widget="filings"] .filing-title');
    await filings.first().waitFor({ timeout: 15000 });
    assert.deepEqual(await filings.allTextContents(), ['VAT return']);
    const calls = JSON.parse(await ask('cloudbodies POST /rest/v1/rpc/compliance_calendar')).map((b) => JSON.parse(b));
    assert.deepEqual(calls.at(-1), { p_org: org, p_from: day(0), p_months: 3 });
    await shot(cloud, 'company-home-setup.png');
  });

  await check('leaving the setup part-way turns Set up into Resume setup', async () => {
    await cloud.locator('[data-setup-action]').click();
    await setupDialog.waitFor({ timeout: 10000 });
    await setupDialog.getByRole('button', { name: 'Start' }).click();
    await cloud.getByText('SET UP YOUR COMPANY · 2 OF 8').waitFor();
    await setupDialog.getByRole('button', { name: 'Skip for now' }).click();
    await cloud.getByText('SET UP YOUR COMPANY · 3 OF 8').waitFor();
    await setupDialog.getByRole('button', { name: 'Finish later' }).click();
    await waitSetup('resume');
    assert.equal(await cloud.locator('[data-setup-action]').textContent(), 'Resume setup');
    assert.match(await cloud.locator('.company-setup-widget').textContent(), /2 of 8 steps done\. Next: About you\./);
    await shot(cloud, 'company-home-resume.png');
  });

  await check('finishing the setup with a skipped step offers Review setup', async () => {
    await cloud.locator('[data-setup-action]').click();
    await cloud.getByText('SET UP YOUR COMPANY · 3 OF 8').waitFor({ timeout: 10000 });
    assert.equal(await ask(`companies olga@acme.test ${JSON.stringify([{ ...acme, setup_completed: true }])}`), 'ok');
    // What Continue saves on each step it needs: the owner's name and title, the company's domain.
    const fields = { 3: [['Your name', 'Sasha Berg'], ['Job title', 'Owner']], 6: [['E-mail domain', 'acme.test']], 7: [['Country', 'DE']] };
    // A select beside a text field: one control height, labels on one line.
    const inLine = async (a, b) => {
      const box = async (label) => {
        const control = setupDialog.getByLabel(label, { exact: true });
        const field = setupDialog.locator('.field').filter({ has: cloud.getByLabel(label, { exact: true }) });
        return { control: await control.boundingBox(), label: await field.locator('label').first().boundingBox() };
      };
      const [x, y] = [await box(a), await box(b)];
      assert.equal(Math.round(x.control.height), Math.round(y.control.height), `${a} and ${b} are as tall`);
      assert.equal(Math.round(x.control.y), Math.round(y.control.y), `${a} and ${b} start on one line`);
      assert.equal(Math.round(x.label.y), Math.round(y.label.y), `the labels of ${a} and ${b} sit on one line`);
    };
    for (let step = 3; step < 8; step++) {
      for (const [label, value] of fields[step] ?? []) await setupDialog.getByLabel(label, { exact: true }).fill(value);
      if (step === 7) {
        await inLine('Legal form', 'Country');
        await shot(cloud, 'company-setup-details.png');
      }
      await setupDialog.getByRole('button', { name: 'Continue' }).click();
      await cloud.getByText(`SET UP YOUR COMPANY · ${step + 1} OF 8`).waitFor();
    }
    await inLine('E-mail 1', 'Role 1');
    await shot(cloud, 'company-setup-invite.png');
    await setupDialog.getByRole('button', { name: 'Finish', exact: true }).click();
    // Either the setup closed on the review, or it stays open and idle (its
    // buttons enabled again), waiting for Finish later; while Finish is still
    // being saved the dialog may yet close by itself.
    await cloud.waitForFunction(() => document.querySelector('.company-setup-widget')?.dataset.setupState === 'review'
      || [...(document.querySelector('[aria-label="Company setup"]')?.querySelectorAll('button') ?? [])]
        .some((b) => b.textContent === 'Finish later' && !b.disabled), null, { timeout: 60000 });
    if (await setupDialog.count()) await setupDialog.getByRole('button', { name: 'Finish later' }).click();
    await waitSetup('review');
    assert.equal(await cloud.locator('[data-setup-action]').textContent(), 'Review setup');
    assert.match(await cloud.locator('.company-setup-widget').textContent(), /Skipped for now: Your company\./);
    assert.equal(await ask('cloudcount POST /rest/v1/rpc/complete_setup'), '1');
    // Home greets by the name just given in About you, not by the e-mail's.
    assert.match(await cloud.locator('.home-title').textContent(), /, Sasha$/);
    // The holidays start in the company's country.
    await cloud.waitForFunction(() => document.querySelector('[data-widget="holidays"] select')?.value === 'de', null, { timeout: 15000 });
    await shot(cloud, 'company-home-review.png');
  });

  await check('a setup finished with every step skipped says so and offers to resume', async () => {
    const skipped = ['company', 'about', 'teams', 'chips', 'domain', 'details', 'invite'].map((step) => ({ step, skipped: true }));
    assert.equal(await ask(`cloudrpc get_setup ${JSON.stringify({ completed: true, steps: [{ step: 'welcome', skipped: false }, ...skipped] })}`), 'ok');
    await cloud.reload();
    await waitSetup('skipped');
    assert.match(await cloud.locator('.company-setup-widget').textContent(), /^You skipped the company setup\./);
    assert.equal(await cloud.locator('[data-setup-action]').textContent(), 'Resume setup');
    await shot(cloud, 'company-home-skipped.png');
  });

  await check('a domain waiting for verification asks to Verify', async () => {
    assert.equal(await ask(`cloudrpc get_setup ${JSON.stringify({ completed: true, steps: ['welcome', 'company', 'about', 'teams', 'chips', 'domain', 'details', 'invite'],
      domain: { domain: 'acme.test', verified: false } })}`), 'ok');
    await cloud.locator('.sidebar [data-view="settings"]').click();
    await cloud.locator('.sidebar [data-view="home"]').click();
    await waitSetup('verify');
    assert.equal(await setupState(), 'verify');
    assert.equal(await cloud.locator('[data-setup-action]').textContent(), 'Verify');
    assert.match(await cloud.locator('.company-setup-widget').textContent(), /Verify acme\.test/);
    await shot(cloud, 'company-home-verify.png');
  });

  await check('Help & support lists the company requests and answers one', async () => {
    await cloud.locator('.sidebar [data-view="support"]').click();
    await cloud.getByRole('tab', { name: 'Company requests' }).click({ timeout: 15000 });
    const rows = cloud.locator('.company-request');
    await rows.first().waitFor({ timeout: 15000 });
    assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => `${e.dataset.request}:${e.dataset.status}`)), ['r-1:pending', 'r-2:pending']);
    await shot(cloud, 'company-requests-list.png');
    const first = cloud.locator('.company-request[data-request="r-1"]');
    await first.getByLabel('Comment (optional)').fill('Archive approved.');
    await first.getByRole('button', { name: 'Approve' }).click();
    await cloud.locator('.company-request[data-request="r-1"][data-status="approved"]').waitFor({ timeout: 10000 });
    await cloud.locator('.company-request[data-request="r-2"]').getByRole('button', { name: 'Decline' }).click();
    await cloud.locator('.company-request[data-request="r-2"][data-status="declined"]').waitFor({ timeout: 10000 });
    const decided = JSON.parse(await ask('cloudbodies POST /rest/v1/rpc/company_request_decide')).map((b) => JSON.parse(b));
    assert.deepEqual(decided, [
      { p_id: 'r-1', p_decision: 'approve', p_comment: 'Archive approved.', p_org: org },
      { p_id: 'r-2', p_decision: 'decline', p_comment: null, p_org: org },
    ]);
    assert.match(await first.textContent(), /Comment: Archive approved\./);
    assert.match(await cloud.locator('.company-requests').textContent(), /Nothing is waiting for a decision\./);
    await shot(cloud, 'company-requests-answered.png');
  });

  await check("the cloud refuses a decided, an unknown or a malformed answer, and a calendar of no months", async () => {
    const call = (name, args) => cloud.evaluate(([n, a]) => window.__NOVRA_IPC__.invoke('cloud_rpc', { name: n, args: a })
      .then(() => 'answered', (e) => String(e?.message ?? JSON.stringify(e))), [name, args]);
    const cases = [
      ['company_request_decide', { p_org: org, p_id: 'r-1', p_decision: 'decline', p_comment: null }, /already decided/],
      ['company_request_decide', { p_org: org, p_id: 'r-9', p_decision: 'approve', p_comment: null }, /no such request/],
      ['company_request_decide', { p_org: org, p_id: 'r-2', p_decision: 'maybe', p_comment: null }, /approve, decline or cancel/],
      ['company_request_decide', { p_org: 'another-org', p_id: 'r-2', p_decision: 'approve', p_comment: null }, /not a member/],
      ['compliance_calendar', { p_org: org, p_from: day(0), p_months: 0 }, /p_months/],
      ['save_setup_step', { p_org: org, p_step: 'lunch', p_skipped: false }, /unknown setup step/],
    ];
    for (const [name, args, want] of cases) assert.match(await call(name, args), want, `${name} ${JSON.stringify(args)}`);
  });
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
