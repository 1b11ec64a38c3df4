// The Spaces (flow) chip's docs, trash, favourites, recents and timesheets in
// the real program: the chip's built module installed in the headless
// program, its page in Debian's chromium, and every flow call carried over
// HTTP to the fake team server's work manager. A user writes a doc, meets a
// colleague's save in between and reloads, stars a doc and a task, deletes a
// task and the doc and takes them from the trash (one back, one for good),
// opens what they starred and what they opened lately, and keeps time on a
// task with the timer and by hand, then edits and deletes an entry of the
// week. The page logs no console error other than the refused stale save.
//
// usage: node spaces_docs_trash_timesheets_e2e.mjs <novra program> <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { packBuiltChip } from './built_chip.mjs';
import {
  checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';
import { flowSession, offerChip, openHub } from './flow_team.mjs';

const [program, backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const { root, env } = privateEnv('novra-spaces-dtt-e2e-');
const { manifest, packageFile, sha256 } = packBuiltChip({ uiDir, distDir, root, id: 'flow', markers: ['"flow"', 'SPACES ADMIN'] });

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
await offerChip(ask, { manifest, packageFile, sha256 });
await ask('account ana pw-ana');
const { token, send, api } = await flowSession(team, 'ana', 'pw-ana');

const space = await api('POST', 'spaces', { name: 'Dragon Film' });
const shots = await api('POST', `spaces/${space.id}/nodes`, { name: 'Shots', kind: 'list', parentId: null });
for (const title of ['Rig the dragon', 'Light the cave']) await api('POST', `lists/${shots.id}/tasks`, { title, assignee: 'ana' });

// The server's own rules, as any client meets them.
await check('the server refuses what a real one would, with its reason', async () => {
  const cases = [
    ['POST', 'docs', { title: '  ' }, 400, /needs a title/],
    ['GET', 'docs/doc-none', undefined, 404, /no such doc/],
    ['POST', 'favourites', { kind: 'space', id: space.id }, 400, /task, list or doc/],
    ['POST', 'favourites', { kind: 'task', id: 'task-none' }, 404, /no such task/],
    ['POST', 'recents', { kind: 'doc', id: 'doc-none' }, 404, /no such doc/],
    ['POST', 'time-entries', { taskId: 'task-none', start: 1, minutes: 5 }, 400, /taskId/],
    ['POST', 'trash/trash-none/restore', undefined, 404, /nothing in the trash/],
    ['POST', 'time-entries/totals', { days: [] }, 400, /days/],
  ];
  for (const [method, p, body, status, reason] of cases) {
    const r = await send(method, p, body);
    assert.equal(r.status, status, `${method} ${p}`);
    assert.match(r.body.error, reason);
  }
  const [task] = (await api('GET', `lists/${shots.id}/tasks`)).tasks;
  for (const minutes of [0, 1441, 1.5]) {
    assert.equal((await send('POST', 'time-entries', { taskId: task.id, start: Date.now(), minutes })).status, 400, `minutes ${minutes}`);
  }
  const doc = await api('POST', 'docs', { title: 'Scratch', content: [] });
  await api('PUT', `docs/${doc.id}`, { content: [{ type: 'paragraph' }], revision: 1 });
  const stale = await send('PUT', `docs/${doc.id}`, { content: [], revision: 1 });
  assert.equal(stale.status, 409);
  assert.equal(stale.body.current.revision, 2);
  // Recents: latest first, each once, twenty at most.
  for (let i = 0; i < 22; i++) await api('POST', 'recents', { kind: 'task', id: task.id });
  await api('POST', 'recents', { kind: 'doc', id: doc.id });
  await api('POST', 'recents', { kind: 'list', id: shots.id });
  await api('POST', 'recents', { kind: 'doc', id: doc.id });
  assert.deepEqual((await api('GET', 'recents')).recents.map((r) => r.kind), ['doc', 'list', 'task']);
  await api('DELETE', `docs/${doc.id}`);
  const [trashed] = (await api('GET', 'trash')).items;
  await api('DELETE', `trash/${trashed.id}`);
  assert.equal((await send('POST', `trash/${trashed.id}/restore`)).status, 404);
  assert.deepEqual((await api('GET', 'recents')).recents.map((r) => r.kind), ['list', 'task']);
});

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await browser.newPage({ viewport: { width: 1360, height: 960 } });
  const problems = await openHub(page, headless, team, token, 'ana');
  const view = chipView(page, 'flow');
  let fromChip = 0;
  const section = (name) => view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name, exact: true }).click();
  const openTask = async (title) => {
    await section('Spaces');
    await view.getByRole('navigation', { name: 'Spaces' }).getByRole('button', { name: 'Dragon Film', exact: true }).click();
    await view.getByRole('navigation', { name: 'Spaces' }).getByRole('button', { name: 'Shots', exact: true }).click();
    await view.getByRole('table', { name: 'Tasks of Shots' }).getByRole('button', { name: title }).click();
    const task = view.getByRole('region', { name: `Task ${title}` });
    await task.waitFor({ timeout: 10000 });
    return task;
  };

  await check('the chip opens from the team server', async () => {
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').waitFor({ timeout: 20000 });
    fromChip = problems.length;
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').click();
    await view.getByRole('list', { name: 'Tasks' }).getByText('Rig the dragon').waitFor({ timeout: 15000 });
  });

  let docId = '';
  await check('a doc is written and saved; a colleague\'s save in between is offered for reload', async () => {
    await section('Docs');
    await view.getByLabel('New doc title').fill('Shot list');
    await view.getByRole('button', { name: 'New doc', exact: true }).click();
    const doc = view.getByRole('region', { name: 'Shot list' });
    const editor = doc.locator('[contenteditable="true"]').first();
    await editor.click({ timeout: 15000 });
    await page.keyboard.type('Wide of the cave mouth');
    await doc.getByRole('button', { name: 'Save doc' }).click();
    await doc.getByRole('status').filter({ hasText: 'Saved.' }).waitFor({ timeout: 10000 });
    const [stored] = (await api('GET', 'docs')).docs;
    docId = stored.id;
    assert.equal(stored.revision, 2);
    assert.match(JSON.stringify((await api('GET', `docs/${docId}`)).content), /Wide of the cave mouth/);
    // A colleague saves over revision 2 while the page still edits it.
    await api('PUT', `docs/${docId}`, { content: [{ id: 'c1', type: 'paragraph', props: {}, content: [{ type: 'text', text: 'Their close-up', styles: {} }], children: [] }], revision: 2 });
    await editor.click();
    await page.keyboard.press('End');
    await page.keyboard.type(', at dusk');
    const before = problems.length;
    await doc.getByRole('button', { name: 'Save doc' }).click();
    assert.match(await doc.getByRole('alert').textContent({ timeout: 10000 }), /Someone else saved this doc since you opened it/);
    // The refused save is the one console error this test provokes.
    await page.waitForTimeout(300);
    const refused = problems.splice(before).filter((p) => !/status of 409/.test(p));
    assert.deepEqual(refused, []);
    await doc.getByRole('button', { name: 'Reload doc' }).click();
    await doc.getByText('Their close-up').waitFor({ timeout: 10000 });
    assert.equal(await doc.getByRole('alert').count(), 0);
    await doc.getByRole('button', { name: 'Add Shot list to favourites' }).click();
    await doc.getByRole('button', { name: 'Remove Shot list from favourites' }).waitFor({ timeout: 10000 });
    await page.screenshot({ path: path.join(artifacts, 'spaces-docs.png'), fullPage: true });
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('a task is starred; a task and the doc go to the trash; one comes back, one goes for good', async () => {
    const light = await openTask('Light the cave');
    await light.getByRole('button', { name: 'Add Light the cave to favourites' }).click();
    await light.getByRole('button', { name: 'Remove Light the cave from favourites' }).waitFor({ timeout: 10000 });
    await light.getByRole('button', { name: 'Close', exact: true }).click();
    const rig = await openTask('Rig the dragon');
    await rig.getByRole('button', { name: 'Move task to trash' }).click();
    await view.getByRole('table', { name: 'Tasks of Shots' }).getByRole('button', { name: 'Rig the dragon' }).waitFor({ state: 'detached', timeout: 10000 });
    await section('Docs');
    await view.getByRole('list', { name: 'Docs' }).getByRole('button', { name: 'Shot list' }).click();
    await view.getByRole('region', { name: 'Shot list' }).getByRole('button', { name: 'Move to trash' }).click();
    await view.getByText('No docs yet.').waitFor({ timeout: 10000 });

    await section('Trash');
    const trash = view.getByRole('list', { name: 'Trash' });
    await trash.waitFor({ timeout: 10000 });
    const lines = await trash.locator(':scope > li').allTextContents();
    assert.equal(lines.length, 2);
    assert.match(lines[0], /^Shot list.*Doc · deleted \d{4}-\d\d-\d\d \d\d:\d\d by ana/);
    assert.match(lines[1], /^Rig the dragon.*Task from Shots · deleted .* by ana/);
    await page.screenshot({ path: path.join(artifacts, 'spaces-trash.png'), fullPage: true });
    await trash.getByRole('button', { name: 'Restore Shot list' }).click();
    await view.getByRole('status').filter({ hasText: 'Shot list is back in Docs.' }).waitFor({ timeout: 10000 });
    await trash.getByRole('button', { name: 'Delete Rig the dragon forever' }).click();
    await trash.getByRole('button', { name: 'Yes, delete forever' }).click();
    await view.getByText('The trash is empty.').waitFor({ timeout: 10000 });
    assert.deepEqual((await api('GET', 'docs')).docs.map((d) => [d.id, d.title]), [[docId, 'Shot list']]);
    assert.deepEqual((await api('GET', `lists/${shots.id}/tasks`)).tasks.map((t) => t.title), ['Light the cave']);
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('favourites and recents list what was starred and opened, and open it', async () => {
    await section('Favourites');
    const favs = view.getByRole('list', { name: 'Favourites' });
    await favs.waitFor({ timeout: 10000 });
    assert.deepEqual(await favs.getByRole('button').allTextContents(), ['Shot list', 'Light the cave']);
    await favs.getByRole('button', { name: 'Light the cave' }).click();
    await view.getByRole('region', { name: 'Task Light the cave' }).waitFor({ timeout: 10000 });
    await section('Recents');
    const recents = view.getByRole('list', { name: 'Recents' });
    await recents.waitFor({ timeout: 10000 });
    // Latest first, each once: the task just opened, its List, then the doc.
    assert.deepEqual(await recents.getByRole('button').allTextContents(), ['Light the cave', 'Shots', 'Shot list']);
    await recents.getByRole('button', { name: 'Shot list' }).click();
    await view.getByRole('region', { name: 'Shot list' }).getByText('Their close-up').waitFor({ timeout: 10000 });
    assert.deepEqual((await api('GET', 'recents')).recents.map((r) => r.title), ['Shot list', 'Light the cave', 'Shots']);
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('time is kept on a task by the timer and by hand; the week shows it by day with totals; an entry is edited and deleted', async () => {
    const light = await openTask('Light the cave');
    const time = light.getByRole('group', { name: 'Time on Light the cave' });
    await time.getByRole('button', { name: 'Start timer' }).click();
    await time.getByRole('button', { name: 'Stop timer' }).click({ timeout: 10000 });
    await time.getByRole('button', { name: 'Start timer' }).waitFor({ timeout: 10000 });
    const log = time.getByRole('form', { name: 'Log time on Light the cave' });
    await log.getByLabel('Duration').fill('soon');
    await log.getByRole('button', { name: 'Log time' }).click();
    assert.match(await log.getByRole('alert').textContent(), /Type how long/);
    await log.getByLabel('Duration').fill('1h 30m');
    await log.getByLabel('Note').fill('Key light pass');
    await log.getByRole('button', { name: 'Log time' }).click();
    await time.getByRole('status').filter({ hasText: 'Logged 1h 30m.' }).waitFor({ timeout: 10000 });
    const entries = (await api('GET', 'time-entries')).entries;
    assert.deepEqual(entries.map((e) => [e.minutes, e.running, e.note]).sort(), [[1, false, ''], [90, false, 'Key light pass']]);

    await section('Timesheets');
    const sheet = view.getByRole('table', { name: 'Timesheet' });
    await sheet.waitFor({ timeout: 10000 });
    const today = new Date();
    const col = (today.getDay() + 6) % 7 + 1;
    const rowCells = async (name) => sheet.locator('tr').filter({ hasText: name }).locator('td').allTextContents();
    assert.equal((await rowCells('Light the cave'))[col], '1h 31m');
    const totals = await sheet.locator('tfoot tr > *').allTextContents();
    assert.equal(totals[col], '1h 31m');
    assert.equal(totals[8], '1h 31m');
    await page.screenshot({ path: path.join(artifacts, 'spaces-timesheets.png'), fullPage: true });

    const entriesList = view.getByRole('list', { name: 'Time entries' });
    const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
    const manual = entries.find((e) => e.minutes === 90);
    const edit = entriesList.getByRole('button', { name: `Edit Light the cave on ${day}` }).nth(entries.indexOf(manual));
    await edit.click();
    const form = view.getByRole('form', { name: `Edit Light the cave on ${day}` });
    await form.getByLabel('Duration').fill('2:00');
    await form.getByRole('button', { name: 'Save entry' }).click();
    await form.waitFor({ state: 'detached', timeout: 10000 });
    const timerEntry = entries.find((e) => e.minutes === 1);
    await entriesList.getByRole('button', { name: `Delete Light the cave on ${day}` }).nth(entries.indexOf(timerEntry)).click();
    await entriesList.locator(':scope > li').nth(1).waitFor({ state: 'detached', timeout: 10000 });
    await sheet.locator('tfoot tr > *').nth(8).filter({ hasText: /^2h$/ }).waitFor({ timeout: 10000 });
    assert.deepEqual((await api('GET', 'time-entries')).entries.map((e) => [e.minutes, e.note]), [[120, 'Key light pass']]);
    assert.deepEqual(problems.slice(fromChip), []);
  });
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
