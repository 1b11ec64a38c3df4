// The wiki and hr chips' screens in the web build (the interface's build
// output served on loopback, no program), in Debian's chromium, signed in
// to the fake team server, whose wiki and hr paths they call over HTTP:
// relationships between wiki pages, a cover image and a page style; an
// employee file edited through someone else's change and given a document,
// the team timeline, the company letterhead, a letter saved to a file, and
// a payslip PDF on the letterhead. Any console error or page error fails
// the step it comes in, but the one refused save the conflict step causes.
//
// usage: node wiki_hr_e2e.mjs <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, openChipTile, startBackends } from './harness.mjs';
import { serveStatic } from './static_files.mjs';

const [backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const shots = path.join(artifacts, 'wiki-hr');
fs.mkdirSync(shots, { recursive: true });
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'novra-wiki-hr-e2e-'));

const { backends, addresses: { team, teamToken } } = await startBackends(backendsProgram);
const call = async (method, p, body, headers = {}) => {
  const r = await fetch(`${team}${p}`, { method, headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${teamToken}`, ...headers },
    body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
};
const made = async (method, p, body) => {
  const r = await call(method, p, body);
  assert.equal(r.status, 200, `${method} ${p}: ${JSON.stringify(r.body)}`);
  return r.body;
};

// Days around today, on the page's own clock, and their ISO weeks.
const local = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const now = new Date();
const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - ((now.getDay() + 6) % 7));
const day = (n) => local(new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + n));
const isoWeek = (d) => {
  const t = new Date(`${d}T00:00:00Z`);
  const thursday = new Date(t.getTime() + (3 - ((t.getUTCDay() + 6) % 7)) * 86_400_000);
  const year = thursday.getUTCFullYear();
  return `${year}-W${String(Math.floor((thursday.getTime() - Date.UTC(year, 0, 1)) / (7 * 86_400_000)) + 1).padStart(2, '0')}`;
};

const para = (text) => ({ id: `b-${text.length}`, type: 'paragraph', props: {}, content: [{ type: 'text', text, styles: {} }], children: [] });
const book = await made('POST', '/v1/flow/wiki/books', { title: 'Studio handbook' });
const pages = {};
for (const [title, text] of [['Onboarding', 'Read [[Render farm]] on your first day.'], ['Render farm', 'Queues, priorities and the [[Tools]] we use.'], ['Tools', 'Everything installed on the artists\u2019 machines.']]) {
  pages[title] = (await made('POST', `/v1/flow/wiki/books/${book.id}/pages`, { title, content: [para(text)] })).id;
}
await made('PUT', '/v1/hr/people/ana', { name: 'Ana Reyes', title: 'Lighting artist', team: 'Art', startDate: '2024-02-05', pay: { salary: 20000 }, nisNumber: 'NI-88123678' });
await made('PUT', '/v1/hr/people/ben', { name: 'Ben Ode', team: 'Code' });
await made('POST', '/v1/hr/leave/requests', { person: 'ana', kind: 'leave', from: day(2), to: day(8), status: 'approved' });
await made('POST', '/v1/hr/leave/requests', { person: 'ana', kind: 'wfh', from: day(3), to: day(3), status: 'pending' });
await made('POST', '/v1/hr/leave/requests', { person: 'ben', kind: 'leave', from: day(9), to: day(10), status: 'pending' });
await made('PUT', '/v1/hr/leave/rules', { blackoutWeeks: [isoWeek(day(14))], holidays: [{ date: day(16), name: 'Studio holiday' }], teams: {} });
await made('POST', '/v1/hr/letter-templates', { name: 'Employment confirmation',
  body: 'To whom it may concern,\n\n{{employee.name}} works at {{company.name}} as {{employee.title}} since {{employee.startDate}}.\n\n{{today}}' });

// Real images: a cover and a logo made by ffmpeg.
const image = (name, size) => {
  const file = path.join(scratch, name);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc=size=${size}`, '-frames:v', '1', file]);
  return file;
};
const coverFile = image('cover.png', '640x240');
const logoFile = image('logo.jpg', '240x90');
const contractFile = path.join(scratch, 'contract.txt');
fs.writeFileSync(contractFile, 'Signed contract of Ana Reyes\n');

const server = await serveStatic(path.resolve(distDir));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
const problems = [];
try {
  const context = await browser.newContext({ viewport: { width: 1360, height: 1000 }, acceptDownloads: true });
  const page = await context.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.stack || e.message}`));
  // The web build takes the team-server session over by address; this person runs people operations.
  await page.goto(`${origin}/?_clServer=${encodeURIComponent(team)}&_clToken=${teamToken}&_clUser=hana`);
  await page.evaluate(() => {
    localStorage.setItem('novra.server.role', 'admin');
    localStorage.setItem('novra.onboarded.hana', '1');
  });
  await page.goto(`${origin}/?allChips`);
  await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
  await page.waitForFunction(() => document.querySelectorAll('#chip-tiles .chip-tile').length >= 2, null, { timeout: 20000 });
  const openChip = (id) => openChipTile(page, id);
  const step = async (name, fn, allowed = []) => {
    await check(name, async () => {
      const before = problems.length;
      await fn();
      const left = problems.slice(before).filter((p) => !allowed.some((a) => a.test(p)));
      assert.deepEqual(left, []);
    });
  };

  const wiki = await openChip('wiki');
  const article = (title) => wiki.getByRole('article', { name: title });
  const rel = (title, kind) => article(title).locator(`[data-rel="${kind}"]`);
  const openPage = async (title) => {
    await wiki.getByRole('navigation', { name: 'Books' }).getByRole('button', { name: title, exact: true }).click();
    await article(title).waitFor();
  };

  await step('a wiki page shows the pages it links to and those that link to it', async () => {
    await wiki.getByRole('button', { name: 'Studio handbook' }).click();
    await openPage('Render farm');
    await rel('Render farm', 'links-to').getByText('Tools').waitFor();
    assert.equal(await rel('Render farm', 'links-to').textContent(), 'Tools');
    assert.equal(await rel('Render farm', 'linked-from').textContent(), 'Onboarding');
  });

  await step('a typed relation set on one page shows on the other under its inverse', async () => {
    const form = article('Render farm').getByRole('form', { name: 'Add a relation' });
    await form.getByLabel('Relation').selectOption({ label: 'Depends on' });
    await form.getByLabel('Related page').selectOption({ label: 'Tools' });
    await form.getByRole('button', { name: 'Add relation' }).click();
    await article('Render farm').getByText('Relations saved.').waitFor();
    assert.deepEqual((await call('GET', `/v1/flow/pages/${pages['Render farm']}`)).body.relations, [{ type: 'depends', to: pages.Tools }]);
    await rel('Render farm', 'links-to').getByRole('button', { name: 'Tools' }).click();
    await article('Tools').waitFor();
    assert.equal(await rel('Tools', 'depends').textContent(), 'Render farmRemove');
    assert.equal(await article('Tools').locator('dt', { hasText: 'Needed by' }).count(), 1);
    assert.equal(await rel('Tools', 'linked-from').textContent(), 'Render farm');
  });

  await step('an uploaded cover is the page\u2019s banner and its thumbnail in the book', async () => {
    await article('Tools').getByRole('button', { name: 'Cover' }).click();
    await article('Tools').getByLabel('Upload a cover image').setInputFiles(coverFile);
    await article('Tools').getByText('Cover saved.').waitFor({ timeout: 10000 });
    const stored = (await call('GET', `/v1/flow/pages/${pages.Tools}`)).body.cover;
    assert.equal(stored.kind, 'image');
    assert.match(stored.src, /^data:image\/jpeg;base64,/);
    assert.match(await article('Tools').getByRole('img', { name: 'Cover image' }).evaluate((e) => e.style.backgroundImage), /data:image\/jpeg/);
    await wiki.locator('[data-cover="image"]').waitFor();
  });

  await step('a page style sets the page full width in another font, for every reader', async () => {
    await article('Tools').getByRole('button', { name: 'Style' }).click();
    await article('Tools').getByLabel('Full width').check();
    await article('Tools').getByText('Page style saved.').waitFor();
    await article('Tools').getByLabel('Font').selectOption('serif');
    await page.waitForFunction(() => document.querySelector('[data-page-style]')?.className.includes('font-serif'));
    const body = article('Tools').locator('[data-page-style]');
    assert.equal(await body.getAttribute('class'), 'novra-dk-wiki-body full font-serif');
    // The page's own text, in the editor or its plain fallback, takes the font.
    const words = body.locator(':is(.bn-inline-content, .novra-dk-prose p)', { hasText: 'Everything installed' }).first();
    assert.match(await words.evaluate((e) => getComputedStyle(e).fontFamily), /Georgia|Serif/);
    assert.deepEqual((await call('GET', `/v1/flow/pages/${pages.Tools}`)).body.style, { fullWidth: true, font: 'serif', smallText: false });
    await page.screenshot({ path: path.join(shots, 'wiki-page.png') });
  });

  const hr = await openChip('hr');
  const tab = (name) => hr.getByRole('tab', { name }).click();

  await step('an employee file edited while someone else saved: keeping mine writes mine over their revision', async () => {
    await tab('People');
    await hr.getByRole('button', { name: 'Edit the file of Ana Reyes' }).click();
    const form = hr.getByRole('form', { name: 'Employee record' });
    await form.getByLabel('Team').fill('Lighting');
    const before = (await call('GET', '/v1/hr/people/ana')).body.revision;
    // Someone else saves the file meanwhile.
    assert.equal((await call('PUT', '/v1/hr/people/ana', { title: 'Senior lighting artist' }, { 'If-Match': String(before) })).status, 200);
    await form.getByRole('button', { name: 'Save file' }).click();
    const dialog = hr.getByRole('alertdialog', { name: 'Changed meanwhile' });
    await dialog.waitFor();
    assert.match(await dialog.textContent(), /Job title “Senior lighting artist”/);
    await dialog.getByRole('button', { name: 'Keep mine' }).click();
    await hr.getByText('Employee file saved.').waitFor();
    const after = (await call('GET', '/v1/hr/people/ana')).body;
    assert.equal(after.revision, before + 2);
    assert.equal(after.team, 'Lighting');
    assert.equal(after.title, 'Lighting artist');
  }, [/status of 412/]);

  await step('a document added to the file is stored with the chip\u2019s files', async () => {
    const docs = hr.getByRole('form', { name: 'Add a document' });
    await docs.getByLabel('Document title').fill('Contract 2026');
    await docs.getByLabel('Document file').setInputFiles(contractFile);
    await docs.getByRole('button', { name: 'Add document' }).click();
    await hr.getByText('Document added to the file.').waitFor();
    const [record] = (await call('GET', '/v1/hr/people/ana')).body.records;
    assert.equal(record.title, 'Contract 2026');
    assert.equal(record.fileName, 'contract.txt');
    const stored = await fetch(`${team}/v1/plugin-files/hr/employee-files/${encodeURIComponent(record.fileId)}`, { headers: { Authorization: `Bearer ${teamToken}` } });
    assert.equal(await stored.text(), 'Signed contract of Ana Reyes\n');
    await hr.getByRole('region', { name: 'Documents' }).getByText('Contract 2026').waitFor();
    await hr.getByRole('button', { name: 'Close' }).click();
  });

  await step('the team timeline shows time off across weeks, overlaps, holidays and blackout weeks', async () => {
    await tab('Timeline');
    const table = hr.getByRole('table', { name: 'Who is away, by day' });
    await table.waitFor();
    const cell = (person, d) => table.locator(`tr[data-person="${person}"] [data-date="${d}"]`);
    assert.equal(await cell('ana', day(2)).getAttribute('data-kind'), 'off');
    assert.equal(await cell('ana', day(3)).getAttribute('data-clash'), 'true');
    // The request carries over the weekend into the next week.
    assert.equal(await cell('ana', day(5)).getAttribute('data-kind'), 'weekend');
    assert.equal(await cell('ana', day(8)).getAttribute('data-kind'), 'off');
    assert.equal(await cell('ben', day(9)).getAttribute('data-pending'), 'true');
    assert.equal(await cell('ben', day(16)).getAttribute('data-kind'), 'holiday');
    assert.match(await table.locator(`[data-week="${isoWeek(day(14))}"]`).textContent(), /Blackout week/);
    await page.screenshot({ path: path.join(shots, 'hr-timeline.png') });
  });

  await step('the company letterhead is set with a logo', async () => {
    await tab('Letterhead');
    const form = hr.getByRole('form', { name: 'Letterhead' });
    await form.getByLabel('Company name').fill('Tarn Studio Ltd');
    await form.getByLabel('Address').fill('12 Frederick St\nPort of Spain');
    await form.getByLabel('Phone, e-mail or web').fill('hello@tarn.tt');
    await form.getByLabel('Logo image').setInputFiles(logoFile);
    await form.getByRole('img', { name: 'Tarn Studio Ltd logo' }).waitFor();
    await form.getByRole('button', { name: 'Save letterhead' }).click();
    await form.getByText('Letterhead saved.').waitFor();
    const [doc] = (await call('GET', '/v1/plugin-data/hr/settings')).body;
    assert.equal(doc.id, 'letterhead');
    assert.deepEqual(doc.body.address, ['12 Frederick St', 'Port of Spain']);
    assert.match(doc.body.logo, /^data:image\/jpeg;base64,/);
  });

  await step('a letter from a template, with a missing field filled by hand, is saved to the employee\u2019s file', async () => {
    await tab('Letters');
    await hr.getByLabel('Employee').selectOption({ label: 'Ben Ode' });
    await hr.getByText('Missing from the file: Job title, Start date').waitFor();
    await hr.getByRole('group', { name: 'Missing fields' }).getByLabel('Job title').fill('Tools programmer');
    await hr.getByRole('group', { name: 'Missing fields' }).getByLabel('Start date').fill('3 May 2025');
    const preview = hr.getByRole('article', { name: 'Letter preview' });
    await preview.getByText('Ben Ode works at Tarn Studio Ltd as Tools programmer since 3 May 2025.').waitFor();
    await preview.locator('[data-letterhead] img').waitFor();
    await page.screenshot({ path: path.join(shots, 'hr-letter.png') });
    await hr.getByRole('button', { name: 'Save to employee file' }).click();
    await hr.getByText("Letter saved to Ben Ode's file.").waitFor();
    const [letter] = (await call('GET', '/v1/hr/people/ben')).body.records;
    assert.equal(letter.kind, 'letter');
    assert.match(letter.body, /^To whom it may concern,\n\nBen Ode works at Tarn Studio Ltd as Tools programmer since 3 May 2025\.\n\n\d+ \w+ \d{4}$/);
  });

  await step('a payslip PDF carries the letterhead with the logo', async () => {
    await tab('People');
    await hr.getByRole('button', { name: 'Ana Reyes', exact: true }).click();
    const slip = hr.getByRole('region', { name: 'Payslip of Ana Reyes' });
    await slip.locator('[data-letterhead]').getByText('Tarn Studio Ltd').waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), slip.getByRole('button', { name: 'Download PDF' }).click()]);
    const file = path.join(scratch, 'slip.pdf');
    await download.saveAs(file);
    const lines = execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' }).split('\n').map((l) => l.trim()).filter(Boolean);
    assert.deepEqual(lines.slice(0, 5), ['Tarn Studio Ltd', '12 Frederick St', 'Port of Spain', 'hello@tarn.tt', 'Payslip']);
    const images = execFileSync('pdfimages', ['-list', file], { encoding: 'utf8' }).trim().split('\n').slice(2);
    assert.equal(images.length, 1);
    assert.match(images[0], /\sjpeg\s/);
    execFileSync('pdftoppm', ['-png', '-r', '60', '-singlefile', file, path.join(shots, 'payslip')]);
  });
} finally {
  await browser.close();
  server.close();
  backends.stdin.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
