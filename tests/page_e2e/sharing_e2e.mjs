// Sharing and access requests in the Spaces (flow) and wiki chips, in the
// web build (the interface's build output served on loopback) in Debian's
// chromium: two team members signed in at once in two browser contexts,
// each with a session of their own on the fake team server. Ana makes a
// Space private and shares it with a group; Ben cannot see it, opens its
// link, meets the request screen and asks; Ana approves from her inbox and
// the Space appears for Ben. The same for a wiki page, answered from its
// Share panel. Any console error or page error fails its step, but the one
// refusal each link to a hidden item provokes.
//
// usage: node sharing_e2e.mjs <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, openChipTile, startBackends } from './harness.mjs';
import { serveStatic } from './static_files.mjs';

const [backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
const shots = path.join(artifacts, 'sharing');
fs.mkdirSync(shots, { recursive: true });

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
const tokens = {};
for (const who of ['ana', 'ben', 'cleo']) {
  assert.equal(await ask(`account ${who} pw-${who}`), 'ok');
  tokens[who] = await ask(`session ${who}`);
}
const call = async (who, method, p, body) => {
  const r = await fetch(`${team}/v1/flow/${p}`, {
    method, headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${tokens[who]}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
};
const made = async (who, method, p, body) => {
  const r = await call(who, method, p, body);
  assert.ok(r.status === 200 || r.status === 201, `${method} ${p}: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
};

// Ana's Spaces and book, as the team left them.
const open = await made('ana', 'POST', 'spaces', { name: 'Dragon Film' });
await made('ana', 'POST', `spaces/${open.id}/nodes`, { name: 'Shots', kind: 'list', parentId: null });
const secret = await made('ana', 'POST', 'spaces', { name: 'Secret pitch' });
const boards = await made('ana', 'POST', `spaces/${secret.id}/nodes`, { name: 'Boards', kind: 'folder', parentId: null });
const pitch = await made('ana', 'POST', `spaces/${secret.id}/nodes`, { name: 'Pitch shots', kind: 'list', parentId: boards.id });
const board = await made('ana', 'POST', `lists/${pitch.id}/tasks`, { title: 'Storyboard the pitch' });
const lighting = await made('ana', 'POST', 'groups', { name: 'Lighting', members: ['cleo'] });
const book = await made('ana', 'POST', 'wiki/books', { title: 'Studio handbook' });
const para = (text) => ({ id: `b-${text.length}`, type: 'paragraph', props: {}, content: [{ type: 'text', text, styles: {} }], children: [] });
await made('ana', 'POST', `wiki/books/${book.id}/pages`, { title: 'Onboarding', content: [para('Read this first.')] });
const salaries = await made('ana', 'POST', `wiki/books/${book.id}/pages`, { title: 'Salaries', content: [para('The pay bands of the studio.')] });

const server = await serveStatic(path.resolve(distDir));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
const problems = [];
const refusal = /status of 403/;
try {
  // One browser context per member, each signed in with their own session.
  const signIn = async (who) => {
    const context = await browser.newContext({ viewport: { width: 1360, height: 1000 } });
    const page = await context.newPage();
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`${who}: console error: ${m.text()}`); });
    page.on('pageerror', (e) => problems.push(`${who}: page error: ${e.stack || e.message}`));
    await page.goto(`${origin}/?_clServer=${encodeURIComponent(team)}&_clToken=${tokens[who]}&_clUser=${who}`);
    await page.evaluate((name) => localStorage.setItem(`novra.onboarded.${name}`, '1'), who);
    await page.goto(`${origin}/?allChips`);
    await page.locator('.sidebar [data-view="tools"]').click({ timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll('#chip-tiles .chip-tile').length >= 2, null, { timeout: 20000 });
    const openChip = (id) => openChipTile(page, id);
    return { page, openChip };
  };
  // A step fails on any console error but `refusals` refusals of a hidden item.
  const step = async (name, fn, refusals = 0) => {
    await check(name, async () => {
      const before = problems.length;
      await fn();
      const seen = problems.slice(before);
      const refused = seen.filter((p) => refusal.test(p));
      assert.deepEqual(seen.filter((p) => !refusal.test(p)), []);
      assert.ok(refused.length <= refusals, `more refusals than the one expected: ${refused.join('\n')}`);
    });
  };

  const ana = await signIn('ana');
  const ben = await signIn('ben');
  const anaFlow = await ana.openChip('flow');
  const benFlow = await ben.openChip('flow');
  const section = (view, name) => view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name, exact: true }).click();
  const spacesNav = (view) => view.getByRole('navigation', { name: 'Spaces' });
  let link = '';

  await step('a Space made private and shared with a group at a level that is checked on writes', async () => {
    await section(anaFlow, 'Spaces');
    await spacesNav(anaFlow).getByRole('button', { name: 'Secret pitch' }).click();
    await anaFlow.getByRole('button', { name: 'Share this Space' }).click();
    const panel = anaFlow.getByRole('region', { name: 'Share Secret pitch' });
    await panel.getByRole('switch').click();
    await panel.getByText('The Space is private.').waitFor();
    const add = panel.getByRole('form', { name: 'Add people or groups' });
    await add.getByLabel('Person or group').selectOption({ label: 'Lighting (group)' });
    await add.getByLabel('Level to give').selectOption('comment');
    await add.getByRole('button', { name: 'Add' }).click();
    await panel.getByText('Lighting added.').waitFor();
    // Cleo, in the group, sees the Space and its task but may not change the task.
    assert.equal((await call('cleo', 'GET', `tasks/${board.id}`)).status, 200);
    assert.equal((await call('cleo', 'PATCH', `tasks/${board.id}`, { status: 'done' })).status, 403);
    await panel.getByLabel('Level of Lighting').selectOption('edit');
    await panel.getByText('Lighting: can edit.').waitFor();
    assert.equal((await call('cleo', 'PATCH', `tasks/${board.id}`, { status: 'review' })).status, 200);
    // Ana is the last with full access: the panel does not let her go, nor does the server.
    assert.equal(await panel.getByRole('button', { name: 'Remove ana' }).isDisabled(), true);
    const last = await call('ana', 'PUT', `access/space/${secret.id}`, { private: true, grants: [{ kind: 'group', id: lighting.id, level: 'edit' }, { kind: 'user', id: 'ben', level: 'edit' }] });
    assert.equal(last.status, 409);
    assert.equal((await call('cleo', 'PUT', `access/space/${secret.id}`, { private: false, grants: [] })).status, 403);
    assert.equal((await call('ana', 'GET', 'access/space/space-nope')).status, 404);
    const shared = (await call('ana', 'GET', `access/list/${pitch.id}`)).body;
    assert.deepEqual(shared.inherited.map((g) => [g.name, g.level, g.from.name]), [['ana', 'full', 'Secret pitch'], ['Lighting', 'edit', 'Secret pitch']]);
    // A folder of the Space shows what the Space passes down, as inherited.
    await spacesNav(anaFlow).getByRole('button', { name: 'Pitch shots' }).click();
    await anaFlow.getByRole('button', { name: 'Share this Folder' }).click();
    const folder = anaFlow.getByRole('region', { name: 'Share Boards' });
    const inheritedRows = await folder.getByRole('list', { name: 'Who has access' }).textContent();
    assert.match(inheritedRows, /Lighting \(group\) from Space Secret pitchCan edit/);
    await anaFlow.getByRole('button', { name: 'Share this Space' }).click();
    link = await panel.getByLabel('Link to this item').inputValue();
    assert.equal(link, `novra://flow/space/${secret.id}`);
    await ana.page.screenshot({ path: path.join(shots, 'share-panel.png') });
  });

  await step('another member does not see the private Space, and opening its link asks for access', async () => {
    await section(benFlow, 'Spaces');
    await spacesNav(benFlow).getByRole('button', { name: 'Dragon Film' }).waitFor();
    assert.equal(await spacesNav(benFlow).getByRole('button', { name: 'Secret pitch' }).count(), 0);
    assert.equal((await call('ben', 'GET', `lists/${pitch.id}/tasks`)).status, 403);
    assert.deepEqual((await call('ben', 'GET', 'tasks')).body.tasks, []);
    await benFlow.getByLabel('Link to open').fill(link);
    await benFlow.getByRole('button', { name: 'Open link' }).click();
    const request = benFlow.getByRole('region', { name: 'Request access' });
    await request.getByText('You don’t have access to this Space').waitFor();
    await request.getByLabel('Message (optional)').fill('I am on the pitch team now.');
    await request.getByRole('button', { name: 'Request access' }).click();
    await request.getByText(/Your request was sent/).waitFor();
    // One waiting request per member and item.
    const again = await call('ben', 'POST', `access/space/${secret.id}/requests`, { message: 'again' });
    assert.equal(again.status, 409);
    await ben.page.screenshot({ path: path.join(shots, 'request-access.png') });
  }, 1);

  await step('the owner approves the request from the inbox, choosing the level', async () => {
    await section(anaFlow, 'Inbox');
    const requests = anaFlow.getByRole('region', { name: 'Access requests' });
    const row = requests.getByRole('listitem', { name: 'ben asks for Secret pitch' });
    await row.waitFor({ timeout: 10000 });
    assert.match(await row.textContent(), /“I am on the pitch team now\.”/);
    await row.getByLabel('Level for ben').selectOption('edit');
    await row.getByRole('button', { name: 'Approve' }).click();
    await requests.getByText('ben now has edit access to Secret pitch.').waitFor();
    await ana.page.screenshot({ path: path.join(shots, 'inbox-requests.png') });
  });

  await step('the requester hears of it and the Space appears for them', async () => {
    const request = benFlow.getByRole('region', { name: 'Request access' });
    await request.getByText('ana let you in with edit access.').waitFor({ timeout: 10000 });
    await request.getByRole('button', { name: 'Open the Space' }).click();
    const opened = benFlow.getByRole('region', { name: 'Opened Secret pitch' });
    await opened.getByRole('button', { name: 'Pitch shots' }).waitFor();
    await section(benFlow, 'My Tasks');
    await section(benFlow, 'Spaces');
    await spacesNav(benFlow).getByRole('button', { name: 'Secret pitch' }).waitFor();
    assert.equal((await call('ben', 'PATCH', `tasks/${board.id}`, { status: 'done' })).status, 200);
  });

  const anaWiki = await ana.openChip('wiki');
  const benWiki = await ben.openChip('wiki');
  const books = (view) => view.getByRole('navigation', { name: 'Books' });
  await step('a private wiki page is left out of the book for others, and a request is answered from its Share panel', async () => {
    await books(anaWiki).getByRole('button', { name: 'Studio handbook' }).click();
    await books(anaWiki).getByRole('button', { name: 'Salaries', exact: true }).click();
    const article = anaWiki.getByRole('article', { name: 'Salaries' });
    await article.getByRole('button', { name: 'Share this page' }).click();
    const panel = article.getByRole('region', { name: 'Share Salaries' });
    await panel.getByText(/from book Studio handbook/).first().waitFor();
    await panel.getByRole('switch').click();
    await panel.getByText('The page is private.').waitFor();
    const pageLink = await panel.getByLabel('Link to this item').inputValue();

    await books(benWiki).getByRole('button', { name: 'Studio handbook' }).click();
    await books(benWiki).getByRole('button', { name: 'Onboarding', exact: true }).waitFor();
    assert.equal(await books(benWiki).getByRole('button', { name: 'Salaries', exact: true }).count(), 0);
    assert.deepEqual((await call('ben', 'GET', 'search?q=pay')).body.results, []);
    await benWiki.getByLabel('Link to open').fill(pageLink);
    await benWiki.getByRole('button', { name: 'Open link' }).click();
    const request = benWiki.getByRole('region', { name: 'Request access' });
    await request.getByRole('button', { name: 'Request access' }).click();
    await request.getByText(/Your request was sent/).waitFor();

    await article.getByRole('button', { name: 'Share this page' }).click();
    await article.getByRole('button', { name: 'Share this page' }).click();
    const waiting = panel.getByRole('region', { name: 'Access requests' });
    await waiting.getByText('No message').waitFor();
    await waiting.getByRole('button', { name: 'Approve' }).click();
    await panel.getByText('ben now has view access.').waitFor();
    await ana.page.screenshot({ path: path.join(shots, 'wiki-share-panel.png') });

    await request.getByRole('button', { name: 'Open the page' }).click({ timeout: 10000 });
    await benWiki.getByRole('article', { name: 'Salaries' }).locator(':is(.bn-inline-content, .novra-dk-prose p)', { hasText: 'The pay bands' })
      .first().waitFor({ timeout: 15000 });
    // View access reads but does not write.
    assert.equal((await call('ben', 'PUT', `pages/${salaries.id}`, { title: 'Mine now' })).status, 403);
    await ben.page.screenshot({ path: path.join(shots, 'wiki-page-opened.png') });
  }, 1);
} finally {
  await browser.close();
  server.close();
  backends.stdin.end();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
