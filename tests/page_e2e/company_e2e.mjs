// What an owner and a new member meet first, in the real program headless
// through its page in Debian's chromium, against the fake team server and
// the fake cloud: a team-server member's seven first-run steps written to
// their profile, the password-only first run, an owner's company setup with
// real fields that the cloud records call by call (resumed after a reload),
// and a switch to another company with its splash, the Home layouts purged
// and a reload into the other company. The program keeps the cloud session
// in a real Secret Service (gnome-keyring on a private bus).
//
// usage: node company_e2e.mjs <novra program> <fake backends program> <ui folder> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { team } = addresses;
const lumen = { org_id: '6c1f0e2a-3b4d-4c5e-8f60-7a8b9c0d1e2f', name: 'Lumen', role: 'owner', setup_completed: false };
const acme = { org_id: '0b9d3c52-6a44-4b8e-9a51-1f5d2b7c0a11', name: 'Acme Studio', role: 'member', setup_completed: true };
// A 2 × 2 PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR4nGP8z8Dwn4GBgYGJgYGBAQAMAQH/8R5YxQAAAABJRU5ErkJggg==', 'base64');

const { root, env } = privateEnv('novra-company-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];

let browser;
let headless;
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const shot = (p, name) => p.screenshot({ path: path.join(artifacts, name) });
  const heading = (p) => p.locator('.first-run .title, .company-setup .title').first().textContent();
  // A fresh page of its own storage, past the program's login and the intro.
  const freshPage = async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const p = await context.newPage();
    p.on('console', (m) => {
      if (m.type() === 'error') console.log(`console error: ${m.text()}`);
    });
    await p.goto(`${url}login?token=${token}`);
    await p.evaluate(() => localStorage.setItem('novra.cloud.moveFromStudio', '{"at":0,"email":null}'));
    return p;
  };

  await check('a team-server member goes through the seven first-run steps, each written to their profile', async () => {
    await ask('account cara pw-cara');
    assert.equal(await ask(`catalog ${JSON.stringify({ revision: 1, modules: [{ id: 'portfolio', enabled: false }] })}`), 'ok');
    const session = await ask('session cara');
    const p = await freshPage();
    await p.goto(`${url}?_clServer=${encodeURIComponent(team)}&_clToken=${session}&_clUser=cara`);
    await p.locator('.first-run').waitFor({ timeout: 20000 });
    const next = async (title) => {
      await p.getByRole('button', { name: 'Next' }).click();
      await p.waitForFunction((t) => document.querySelector('.first-run .title')?.textContent === t, title, { timeout: 10000 });
    };
    assert.equal(await heading(p), 'Sign in');
    assert.match(await p.textContent('.setup-fields'), /signed in as cara/);
    await shot(p, 'headless-first-run-1.png');
    await next('Your info');
    await p.getByLabel('Your name').fill('Cara Holm');
    await p.getByLabel('Job title').fill('Rigger');
    await p.getByLabel('Phone').fill('call me');
    await p.getByRole('button', { name: 'Next' }).click();
    assert.equal(await p.getByRole('alert').textContent(), 'The phone number may hold digits, spaces, + ( ) and - only.');
    await p.getByLabel('Phone').fill('+49 30 555');
    await shot(p, 'headless-first-run-2.png');
    await next('Profile photo');
    await p.setInputFiles('#first-run-photo', { name: 'me.png', mimeType: 'image/png', buffer: png });
    await p.locator('img.first-run-photo').waitFor();
    await shot(p, 'headless-first-run-3.png');
    await next('Interests');
    for (const t of ['Rigging', 'Python', 'rigging']) {
      await p.getByLabel('Interests', { exact: true }).fill(t);
      await p.getByRole('button', { name: 'Add', exact: true }).click();
    }
    assert.equal(await p.getByRole('alert').textContent(), '“rigging” is already there.');
    await shot(p, 'headless-first-run-4.png');
    await next('Learning goals');
    await p.getByLabel("Things you'd like to learn", { exact: true }).fill('Houdini');
    await p.keyboard.press('Enter');
    await p.getByText('Houdini').waitFor();
    await shot(p, 'headless-first-run-5.png');
    await next('Portfolio link');
    await p.getByLabel('Portfolio address').fill('javascript:alert(1)');
    await p.getByRole('button', { name: 'Next' }).click();
    assert.equal(await p.getByRole('alert').textContent(), 'Use an address that starts with https://.');
    await p.getByLabel('Portfolio address').fill('cara.example/reel');
    await shot(p, 'headless-first-run-6.png');
    await next('Chips');
    await p.locator('.first-run [data-chip-id="portfolio"] .switch').click();
    await p.waitForFunction(() => document.querySelector('.first-run [data-chip-id="portfolio"] input')?.checked === true, null, { timeout: 10000 });
    await shot(p, 'headless-first-run-7.png');
    await p.getByRole('button', { name: 'Next' }).click();
    await p.getByText('ALL SET').waitFor();
    await shot(p, 'headless-first-run-all-set.png');
    const puts = JSON.parse(await ask('bodies PUT /v1/profiles/me')).map((b) => JSON.parse(b));
    assert.deepEqual(puts, [
      { displayName: 'Cara Holm', title: 'Rigger', phone: '+49 30 555' },
      { avatarRef: `data:image/png;base64,${png.toString('base64')}` },
      { interests: ['Rigging', 'Python'] },
      { desiredToLearn: ['Houdini'] },
      { portfolioUrl: 'https://cara.example/reel' },
    ]);
    assert.deepEqual(JSON.parse(await ask('bodies PUT /v1/modules/portfolio/state')).map((b) => JSON.parse(b).enabled), [true]);
    await p.getByRole('button', { name: 'Open Novra' }).click();
    await p.locator('.first-run').waitFor({ state: 'detached' });
    assert.equal(await p.evaluate(() => localStorage.getItem('novra.onboarded.cara')), '1');
    await p.reload();
    await p.locator('.hub').waitFor({ timeout: 20000 });
    assert.equal(await p.locator('.first-run').count(), 0);
    await p.context().close();
  });

  await check('a member whose password was issued sets their own in the password-only first run', async () => {
    await ask('account dan@lumen.test issued-1');
    await ask('mustchange dan@lumen.test');
    const p = await freshPage();
    await p.evaluate(() => localStorage.setItem('novra.onboarded.dan@lumen.test', '1'));
    await p.goto(url);
    await p.getByRole('tab', { name: 'Company server' }).click({ timeout: 20000 });
    await p.getByLabel('Server address').fill(team);
    await p.getByLabel('Work email').fill('dan@lumen.test');
    await p.getByLabel('Password', { exact: true }).fill('issued-1');
    await p.getByRole('button', { name: 'Sign in' }).click();
    await p.getByRole('heading', { name: 'Set your own password' }).waitFor({ timeout: 20000 });
    assert.equal(await p.locator('.first-run .steps').count(), 0);
    const fill = async (issued, next) => {
      await p.getByLabel('Password you were given').fill(issued);
      await p.getByLabel('New password', { exact: true }).fill(next);
      await p.getByLabel('New password again').fill(next);
      await p.getByRole('button', { name: 'Save password' }).click();
    };
    await fill('issued-1', 'issued-1');
    assert.equal(await p.getByRole('alert').textContent(), 'Choose a password different from the one you were given.');
    await fill('not-it', 'dans-own-7');
    await p.getByText('The current password is not right.').waitFor({ timeout: 10000 });
    await shot(p, 'headless-first-run-password.png');
    await fill('issued-1', 'dans-own-7');
    await p.locator('.first-run').waitFor({ state: 'detached', timeout: 10000 });
    assert.equal(await p.evaluate(() => localStorage.getItem('novra.server.mustChangePw')), '0');
    assert.equal(await ask('count POST /v1/me/password'), '2');
    const again = await fetch(`${team}/v1/auth/login`, { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ username: 'dan@lumen.test', password: 'dans-own-7' }) });
    assert.equal((await again.json()).mustChangePassword, false);
    await p.context().close();
  });

  const page = await freshPage();
  await check('an owner sets up the company with real fields, resumes after a reload, and the cloud records each call', async () => {
    assert.equal(await ask(`cloudrpc admin_list_chips ${JSON.stringify([{ id: 'flow', label: 'Spaces' }, { id: 'hr', label: 'People' }])}`), 'ok');
    await page.goto(url);
    await page.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await page.getByLabel('Work email').fill('ana@lumen.example');
    await page.getByRole('button', { name: 'Email me a code' }).click();
    await page.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies ana@lumen.example ${JSON.stringify([lumen])}`), 'ok');
    await page.getByLabel('Code from the email').fill(await ask('code ana@lumen.example'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.company-setup').waitFor({ timeout: 20000 });
    const step = (title) => page.waitForFunction((t) => document.querySelector('.company-setup .title')?.textContent === t, title, { timeout: 10000 });
    await step('Welcome');
    await shot(page, 'headless-setup-welcome.png');
    await page.getByRole('button', { name: 'Start' }).click();
    await step('Your company');
    await page.getByLabel('Company name').fill('   ');
    await page.getByRole('button', { name: 'Continue' }).click();
    assert.equal(await page.getByRole('alert').textContent(), 'Give your company a name.');
    await page.getByLabel('Company name').fill('Lumen Works');
    await page.selectOption('#setup-sector', 'film');
    await page.selectOption('#setup-type', 'studio');
    await page.selectOption('#setup-people', '2-10');
    await page.setInputFiles('#setup-logo', { name: 'logo.png', mimeType: 'image/png', buffer: png });
    await page.locator('img.setup-logo').waitFor();
    await page.getByText('Use a company colour behind Novra').click();
    await page.getByLabel('Light theme colour').fill('#F4E9DC');
    await shot(page, 'headless-setup-company.png');
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('About you');
    await page.getByLabel('Your name').fill('Ana Lind');
    await page.getByLabel('Job title').fill('Producer');
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('Your teams');
    await page.getByLabel('Team 1').fill('Lighting');
    await page.getByRole('button', { name: 'Add a team' }).click();
    await page.getByLabel('Team 2').fill('Compositing');
    await shot(page, 'headless-setup-teams.png');
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('Choose your chips');
    assert.deepEqual(await page.locator('.setup-chips .checkbox').evaluateAll((els) => els.map((e) => [e.dataset.chipId, e.textContent.replace(/^check/, '')])),
      [['flow', 'Spaces'], ['hr', 'People']]);
    await page.locator('.setup-chips [data-chip-id="hr"]').click();
    await shot(page, 'headless-setup-chips.png');
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('Domain & joining');

    // Leaving and coming back resumes after the last step saved.
    await page.reload();
    await page.locator('.company-setup').waitFor({ timeout: 20000 });
    await step('Domain & joining');
    await page.getByLabel('E-mail domain').fill('gmail.com');
    await page.getByRole('button', { name: 'Continue' }).click();
    assert.match(await page.getByRole('alert').textContent(), /public mail service/);
    await shot(page, 'headless-setup-domain-refused.png');
    await page.getByLabel('E-mail domain').fill('Lumen.Example');
    await page.getByText('They ask, an admin approves').click();
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('Company details');
    await page.getByLabel('Legal name').fill('Lumen Works GmbH');
    await page.selectOption('#setup-legal-form', 'limited');
    await page.getByLabel('Country').fill('de');
    await page.getByLabel('VAT number').fill('DE123456789');
    await shot(page, 'headless-setup-details.png');
    await page.getByRole('button', { name: 'Continue' }).click();
    await step('Invite your team');
    await page.getByLabel('E-mail 1').fill('ben@lumen.example');
    await page.selectOption('#setup-role-1', 'admin');
    await page.getByRole('button', { name: 'Add someone' }).click();
    await page.getByLabel('E-mail 2').fill('cleo@lumen.example');
    await page.selectOption('#setup-role-2', 'guest');
    await shot(page, 'headless-setup-invite.png');
    await page.getByRole('button', { name: 'Finish', exact: true }).click();
    await page.locator('.company-setup').waitFor({ state: 'detached', timeout: 20000 });
    await shot(page, 'headless-setup-done.png');

    const record = JSON.parse(await ask(`setup ${lumen.org_id}`));
    const names = record.calls.map((c) => c.fn);
    assert.deepEqual(names, [
      'save_setup_step', 'admin_set_company_logo', 'update_company', 'admin_set_company_background', 'save_setup_step',
      'update_my_profile', 'save_setup_step', 'upsert_teams', 'save_setup_step', 'set_org_chips', 'save_setup_step',
      'add_domain', 'save_setup_step', 'set_company_legal_form', 'save_company_profile', 'save_setup_step',
      'create_invites', 'save_setup_step', 'complete_setup',
    ]);
    assert.equal(record.completed, true);
    assert.deepEqual(record.done, ['welcome', 'company', 'about', 'teams', 'chips', 'domain', 'details', 'invite']);
    assert.match(record.logo, new RegExp(`^${lumen.org_id}/logo/logo-.+\\.png$`));
    assert.notEqual(await ask(`cloudobject org-assets ${record.logo}`), 'none');
    assert.deepEqual(record.company, { name: 'Lumen Works', sector: 'film', sector_other: null, size: '2-10', studio_type: 'studio', logo_path: record.logo });
    assert.deepEqual(record.background, { mode: 'colour', light: '#f4e9dc', dark: '#1c1a18' });
    assert.deepEqual(Object.values(record.people), [{ display_name: 'Ana Lind', job_title: 'Producer' }]);
    assert.deepEqual(record.teams, [{ name: 'Lighting', description: null }, { name: 'Compositing', description: null }]);
    assert.deepEqual(record.chips, ['hr']);
    assert.deepEqual(record.domains, [{ domain: 'lumen.example', join_policy: 'request', verified: false }]);
    assert.deepEqual(record.legal_form, { legal_form: 'limited', other: null });
    assert.deepEqual(record.profile, { legal_name: 'Lumen Works GmbH', registration_number: null, vat_number: 'DE123456789', address: null, country: 'DE' });
    assert.deepEqual(record.invites.map((i) => [i.email, i.role]), [['ben@lumen.example', 'admin'], ['cleo@lumen.example', 'guest']]);
    // Each call named the company being set up.
    assert.ok(record.calls.every((c) => c.args.p_org === lumen.org_id));
  });

  await check('switching company shows the splash, purges the Home layouts and reloads into the other company', async () => {
    assert.equal(await ask(`companies ana@lumen.example ${JSON.stringify([lumen, acme])}`), 'ok');
    const activations = Number(await ask('cloudcount POST /rest/v1/rpc/set_active_org'));
    await page.reload();
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'Lumen', null, { timeout: 20000 });
    // The page names its remembered company to the cloud as it starts.
    // Until it has, a hold would catch that call instead of the switch.
    while (Number(await ask('cloudcount POST /rest/v1/rpc/set_active_org')) === activations) await page.waitForTimeout(100);
    await page.evaluate(() => {
      localStorage.setItem('novra.home.layout.u-1', '{"widgets":[]}');
      localStorage.setItem('novra.home.layout.u-2', 'null');
      window.beforeSwitch = true;
    });
    // The cloud holds the switch until the splash has been seen.
    assert.equal(await ask('cloudhold POST /rest/v1/rpc/set_active_org'), 'ok');
    await page.getByRole('button', { name: 'Profile and company' }).click();
    const reloaded = page.waitForEvent('load', { timeout: 60000 });
    reloaded.catch(() => {});  // awaited below; a failure before then must not end the run unhandled
    await page.getByRole('menuitem', { name: 'Acme Studio' }).click();
    await page.locator('.company-switch').waitFor({ timeout: 20000 });
    assert.equal(await page.textContent('.company-switch-text'), 'Opening Acme Studio…');
    await shot(page, 'headless-company-switch.png');
    // Nothing reloads while the cloud has not answered.
    assert.equal(await page.evaluate(() => window.beforeSwitch), true);
    assert.equal(await ask('cloudrelease'), 'ok');
    await reloaded;
    await page.waitForFunction(() => document.querySelector('#hub-title')?.textContent === 'Acme Studio', null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => window.beforeSwitch), undefined);
    assert.deepEqual(await page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('novra.home.layout.'))), []);
    assert.equal(await page.textContent('.hub-footer'), 'Acme Studio');
    await shot(page, 'headless-company-switched.png');
  });
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}

console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
