// The Spaces (flow) chip's task types, templates and reminders in the real
// program: the chip's built module installed in the headless program, its
// page in Debian's chromium, and every flow call carried over HTTP to the
// fake team server's work manager. A user gives a List and its Space task
// types, makes typed tasks and filters by type; saves a task, a List and a
// Space as templates and makes new ones from them with their dates moved to
// today; sets reminders for themself and for a colleague, sees the due one
// in the inbox, snoozes, completes and deletes them; and the page never
// logs a console error.
//
// usage: node spaces_types_templates_reminders_e2e.mjs <novra program> <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { packBuiltChip } from './built_chip.mjs';
import {
  checks, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';
import { dragonFilm, flowSession, offerChip, openHub } from './flow_team.mjs';

const [program, backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const { root, env } = privateEnv('novra-spaces-ttr-e2e-');
const { manifest, packageFile, sha256 } = packBuiltChip({ uiDir, distDir, root, id: 'flow', markers: ['"flow"', 'SPACES ADMIN'] });

const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
await offerChip(ask, { manifest, packageFile, sha256 });
await ask('account ana pw-ana');
await ask('account ben pw-ben');
// Ben is a member reminders may be set for; only ana signs in, since the
// fake server answers as whoever signed in last.
const { token, api } = await flowSession(team, 'ana', 'pw-ana');

const { space, folder, shots } = await dragonFilm(api, 'ana');
const tasksOf = async (list) => (await api('GET', `lists/${list}/tasks`)).tasks;

let headless;
let browser;
try {
  headless = await startHeadless([program, '--headless'], env);
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const page = await browser.newPage({ viewport: { width: 1360, height: 960 } });
  const problems = await openHub(page, headless, team, token, 'ana');
  const view = chipView(page, 'flow');
  // The page's own start-up (before the chip opens) is not this test's to judge.
  let fromChip = 0;
  const section = (name) => view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name, exact: true }).click();
  const table = (list = 'Shots') => view.getByRole('table', { name: `Tasks of ${list}` });
  const titles = async (list = 'Shots') => {
    await table(list).locator('tbody tr').first().waitFor({ timeout: 10000 });
    return table(list).locator('tbody tr td:first-child').allTextContents();
  };
  const openList = async (spaceName, list) => {
    await section('Spaces');
    await view.getByRole('navigation', { name: 'Spaces' }).getByRole('button', { name: spaceName, exact: true }).click();
    await view.getByRole('navigation', { name: 'Spaces' }).getByRole('button', { name: list, exact: true }).click();
    await table(list).waitFor({ timeout: 15000 });
  };

  await check('the chip opens from the team server', async () => {
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').waitFor({ timeout: 20000 });
    fromChip = problems.length;
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').click();
    await view.getByRole('list', { name: 'Tasks' }).getByText('Rig the dragon').waitFor({ timeout: 15000 });
  });

  await check('a List and its Space get task types; tasks are made, marked and filtered by type', async () => {
    await openList('Dragon Film', 'Shots');
    await view.getByRole('button', { name: 'Types', exact: true }).click();
    const panel = view.getByRole('region', { name: 'Task types' });
    const addType = async (name, icon, colour, where) => {
      const form = panel.getByRole('form', { name: 'New task type' });
      await form.getByLabel('Type name').fill(name);
      await form.getByLabel('Icon').selectOption(icon);
      await form.getByLabel('Colour').fill(colour);
      await form.getByLabel('Type for').selectOption(where);
      await form.getByRole('button', { name: 'Add type' }).click();
      await panel.getByRole('button', { name: `Remove type ${name}` }).waitFor({ timeout: 10000 });
    };
    await addType('Bug', 'bug_report', '#e5534b', 'space');
    await addType('Milestone', 'flag', '#3fb950', 'list');
    // A name the list already offers is refused before it is sent.
    await panel.getByRole('form', { name: 'New task type' }).getByLabel('Type name').fill('bug');
    assert.equal(await panel.getByRole('alert').textContent(), 'This list already has a type called Bug.');
    await panel.getByRole('form', { name: 'New task type' }).getByLabel('Type name').fill('');
    const spaceTypes = (await api('GET', `spaces/${space.id}/task-types`)).taskTypes.map((t) => [t.name, t.icon, t.colour]);
    assert.deepEqual(spaceTypes, [['Task', 'check_box', '#8a94a6'], ['Bug', 'bug_report', '#e5534b']]);

    await view.getByLabel('New task', { exact: true }).fill('Wing clips through');
    await view.getByLabel('Type of the new task').selectOption({ label: 'Bug' });
    await view.getByRole('button', { name: 'Add', exact: true }).click();
    await table().getByRole('button', { name: 'Wing clips through' }).waitFor({ timeout: 10000 });
    await table().getByRole('button', { name: 'Light the cave' }).click();
    const task = view.getByRole('region', { name: 'Task Light the cave' });
    await task.getByLabel('Type', { exact: true }).selectOption({ label: 'Milestone' });
    await task.getByRole('button', { name: 'Save task', exact: true }).click();
    await task.waitFor({ state: 'detached', timeout: 10000 });
    // The list loads again after the save; read its rows once they show the new type.
    await table().locator('tbody tr td:first-child [role=img][aria-label="Milestone"]').waitFor({ timeout: 10000 });
    const marks = await table().locator('tbody tr td:first-child [role=img]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(marks, ['Task', 'Milestone', 'Task', 'Bug']);
    const byTitle = Object.fromEntries((await tasksOf(shots.id)).map((t) => [t.title, t.typeId]));
    const typeIds = Object.fromEntries((await api('GET', `lists/${shots.id}/task-types`)).taskTypes.map((t) => [t.name, t.id]));
    assert.deepEqual(byTitle, { 'Rig the dragon': 'task', 'Light the cave': typeIds.Milestone, 'Comp the flight': 'task', 'Wing clips through': typeIds.Bug });

    const filter = view.getByRole('group', { name: 'Filter by type' });
    await filter.getByRole('button', { name: 'Bug Bug' }).click();
    assert.deepEqual(await titles(), ['Wing clips through']);
    await filter.getByRole('button', { name: 'Milestone Milestone' }).click();
    assert.deepEqual(await titles(), ['Light the cave', 'Wing clips through']);
    await page.screenshot({ path: path.join(artifacts, 'spaces-task-types.png'), fullPage: true });
    await filter.getByRole('button', { name: 'All types' }).click();
    assert.equal((await titles()).length, 4);
    // A removed type leaves its tasks as plain tasks.
    await panel.getByRole('button', { name: 'Remove type Milestone' }).click();
    await panel.getByRole('button', { name: 'Remove type Milestone' }).waitFor({ state: 'detached', timeout: 10000 });
    assert.equal((await tasksOf(shots.id)).find((t) => t.title === 'Light the cave').typeId, 'task');
    assert.deepEqual(problems.slice(fromChip), []);
  });

  const status = (where) => where.getByRole('status');
  const saveTemplate = async (where, noun, name) => {
    await where.getByRole('button', { name: `Template from this ${noun}` }).click();
    const form = where.getByRole('form', { name: `Template from this ${noun}` });
    await form.getByLabel('Template name').fill(name);
    await form.getByRole('button', { name: 'Save template' }).click();
    await where.getByText(`Saved as the template “${name}”.`).waitFor({ timeout: 15000 });
  };
  const dayPlus = (date, days) => new Date(Date.parse(`${date}T00:00:00Z`) + days * 86_400_000).toISOString().slice(0, 10);
  const localDay = (d = new Date()) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

  await check('a task, a List and a Space are saved as templates', async () => {
    // The List carries a custom date field with a value, to be moved with the dates.
    const review = await api('POST', `lists/${shots.id}/fields`, { name: 'Review', type: 'date' });
    const rig = (await tasksOf(shots.id)).find((t) => t.title === 'Rig the dragon');
    await api('PATCH', `tasks/${rig.id}`, { fields: { [review.id]: '2027-02-20' }, status: 'in_progress' });
    await openList('Dragon Film', 'Shots');
    await table().getByRole('button', { name: 'Rig the dragon' }).click();
    const task = view.getByRole('region', { name: 'Task Rig the dragon' });
    await saveTemplate(task, 'task', 'Rig task');
    await task.getByRole('button', { name: 'Close' }).click();
    await saveTemplate(view.getByRole('region', { name: 'Shots', exact: true }), 'List', 'Shot list');
    const spaces = view.getByRole('navigation', { name: 'Spaces' });
    await saveTemplate(spaces, 'Space', 'Film project');
    // A name its kind already has is refused.
    await spaces.getByRole('button', { name: 'Template from this Space' }).click();
    await spaces.getByRole('form', { name: 'Template from this Space' }).getByLabel('Template name').fill('film PROJECT');
    await spaces.getByRole('button', { name: 'Save template' }).click();
    await spaces.getByText('There is already a Space template called Film project.').waitFor({ timeout: 10000 });
    const kept = (await api('GET', 'templates')).templates.map((t) => [t.name, t.kind, t.anchor, t.summary]);
    assert.deepEqual(kept, [
      ['Rig task', 'task', localDay(), 'Task · 1 field value · dated'],
      ['Shot list', 'list', localDay(), '4 tasks · 1 field'],
      ['Film project', 'space', localDay(), '1 folder · 1 list · 4 tasks'],
    ]);
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('new Lists, tasks and Spaces come from templates, names kept and dates moved to today', async () => {
    // A teammate saved the same Space ten days ago: its dates move by ten days.
    const film = (await api('GET', 'templates')).templates.find((t) => t.name === 'Film project');
    const full = await api('GET', `templates/${film.id}`);
    await api('POST', 'templates', { name: 'Old film project', kind: 'space', anchor: dayPlus(localDay(), -10), summary: full.summary, content: full.content });
    await section('Templates');
    const use = async (name, fill) => {
      await view.getByRole('listitem', { name, exact: true }).getByRole('button', { name: `Use ${name}` }).click();
      const panel = view.getByRole('region', { name: `Use ${name}` });
      await panel.getByRole('form').waitFor({ timeout: 10000 });
      await fill(panel);
      await panel.getByRole('form').getByRole('button', { name: /^Make / }).click();
      const said = await status(panel).textContent({ timeout: 15000 });
      await view.getByRole('listitem', { name, exact: true }).getByRole('button', { name: `Use ${name}` }).click();
      return said;
    };
    assert.equal(await use('Shot list', async (panel) => panel.getByLabel('Into the Space').selectOption({ label: 'Dragon Film' })),
      'Made the List “Shots (2)” with 4 tasks.');
    assert.equal(await use('Rig task', async (panel) => panel.getByLabel('Into the List').selectOption({ label: 'Dragon Film / Shots (2)' })),
      'Made the task “Rig the dragon”.');
    assert.equal(await use('Old film project', async (panel) => panel.getByLabel('Space name').fill('Dragon Film')),
      'Made the Space “Dragon Film (2)” with 4 tasks.');
    await page.screenshot({ path: path.join(artifacts, 'spaces-templates.png'), fullPage: true });

    const nodes = (await api('GET', `spaces/${space.id}/nodes`)).nodes;
    const copy = nodes.find((n) => n.name === 'Shots (2)');
    const row = (t, fieldIds) => [t.title, t.status, t.dueDate, t.typeId, fieldIds.map((f) => t.fields[f] ?? null)];
    const typeIds = Object.fromEntries((await api('GET', `lists/${shots.id}/task-types`)).taskTypes.map((t) => [t.name, t.id]));
    const copyFields = Object.fromEntries((await api('GET', `lists/${copy.id}/fields`)).fields.map((f) => [f.name, f.id]));
    assert.deepEqual((await tasksOf(copy.id)).map((t) => row(t, [copyFields.Review])), [
      ['Rig the dragon', 'in_progress', '2027-03-01', 'task', ['2027-02-20']],
      ['Light the cave', 'todo', '2027-02-12', 'task', [null]],
      ['Comp the flight', 'todo', '', 'task', [null]],
      ['Wing clips through', 'todo', '', typeIds.Bug, [null]],
      ['Rig the dragon', 'in_progress', '2027-03-01', 'task', ['2027-02-20']],
    ]);
    const spaces = (await api('GET', 'spaces')).spaces;
    const second = spaces.find((x) => x.name === 'Dragon Film (2)');
    const tree = (await api('GET', `spaces/${second.id}/nodes`)).nodes;
    const parent = (n) => tree.find((x) => x.id === n.parentId)?.name ?? null;
    assert.deepEqual(tree.map((n) => [n.name, n.kind, parent(n)]), [['Production', 'folder', null], ['Shots', 'list', 'Production']]);
    const list = tree.find((n) => n.kind === 'list');
    const secondTypes = Object.fromEntries((await api('GET', `lists/${list.id}/task-types`)).taskTypes.map((t) => [t.name, t.scope]));
    assert.deepEqual(secondTypes, { Task: 'builtin', Bug: 'space' });
    const secondFields = Object.fromEntries((await api('GET', `lists/${list.id}/fields`)).fields.map((f) => [f.name, f.id]));
    assert.deepEqual((await tasksOf(list.id)).map((t) => row(t, [secondFields.Review]).slice(0, 3).concat([t.fields[secondFields.Review] ?? null])), [
      ['Rig the dragon', 'in_progress', '2027-03-11', '2027-03-02'],
      ['Light the cave', 'todo', '2027-02-22', null],
      ['Comp the flight', 'todo', '', null],
      ['Wing clips through', 'todo', '', null],
    ]);
    assert.equal((await tasksOf(list.id)).find((t) => t.title === 'Wing clips through').typeId,
      (await api('GET', `spaces/${second.id}/task-types`)).taskTypes.find((t) => t.name === 'Bug').id);

    await view.getByRole('button', { name: 'Delete template Rig task' }).click();
    await view.getByRole('listitem', { name: 'Rig task' }).waitFor({ state: 'detached', timeout: 10000 });
    assert.deepEqual((await api('GET', 'templates')).templates.map((t) => t.name), ['Shot list', 'Film project', 'Old film project']);
    assert.deepEqual(problems.slice(fromChip), []);
  });

  const inputTime = (ms) => {
    const d = new Date(ms);
    const two = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
  };
  const remind = async (form, text, when, whom = '') => {
    await form.getByLabel('Reminder text').fill(text);
    await form.getByLabel('Remind at').fill(inputTime(when));
    await form.getByLabel('Remind whom').fill(whom);
    await form.getByRole('button', { name: 'Set reminder' }).click();
  };

  await check('reminders are set on their own, for a colleague and on a task; the due one shows in the inbox', async () => {
    await section('Inbox');
    const views = view.getByRole('group', { name: 'Inbox views' });
    await views.getByRole('button', { name: 'Reminders' }).click();
    const form = view.getByRole('form', { name: 'New reminder' });
    await remind(form, 'Send the edit to the client', Date.now() + 2 * 3_600_000);
    await form.getByText('Reminder set.').waitFor({ timeout: 10000 });
    await remind(form, 'Check the render', Date.now() + 3 * 3_600_000, 'ben');
    await form.getByText('Reminder set for ben.').waitFor({ timeout: 10000 });

    await openList('Dragon Film', 'Shots');
    await table().getByRole('button', { name: 'Comp the flight' }).click();
    const task = view.getByRole('region', { name: 'Task Comp the flight' });
    await task.getByRole('button', { name: 'Remind…' }).click();
    const onTask = task.getByRole('form', { name: 'Reminder on Comp the flight' });
    assert.equal(await onTask.getByLabel('Reminder text').inputValue(), 'Comp the flight');
    await remind(onTask, 'Comp the flight', Date.now());
    await onTask.getByText('Reminder set.').waitFor({ timeout: 10000 });

    await section('Inbox');
    const updates = view.getByRole('list', { name: 'Inbox' });
    await updates.getByText('Reminder · Comp the flight').waitFor({ timeout: 10000 });
    assert.deepEqual(await updates.locator('li .novra-dk-item-title, li .kit-item-title').allTextContents(), ['Comp the flight']);
    await views.getByRole('button', { name: 'Reminders' }).click();
    const list = view.getByRole('list', { name: 'Reminders' });
    await list.locator('li').first().waitFor({ timeout: 10000 });
    assert.deepEqual(await list.locator(':scope > li').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
      ['Comp the flight', 'Send the edit to the client', 'Check the render']);
    assert.match(await list.getByRole('listitem', { name: 'Comp the flight' }).textContent(), /Due.*on Comp the flight/);
    assert.match(await list.getByRole('listitem', { name: 'Check the render' }).textContent(), /for ben/);
    await page.screenshot({ path: path.join(artifacts, 'spaces-reminders.png'), fullPage: true });
    const stored = (await api('GET', 'reminders')).reminders.map((r) => [r.text, r.for, r.taskTitle, r.done]);
    assert.deepEqual(stored, [
      ['Send the edit to the client', 'ana', '', false], ['Check the render', 'ben', '', false], ['Comp the flight', 'ana', 'Comp the flight', false],
    ]);
    assert.deepEqual(problems.slice(fromChip), []);
  });

  await check('a reminder is snoozed out of the inbox, another is done and a third deleted', async () => {
    const list = view.getByRole('list', { name: 'Reminders' });
    const due = (await api('GET', 'reminders')).reminders.find((r) => r.text === 'Comp the flight');
    await list.getByLabel('Snooze Comp the flight').selectOption('hour');
    await list.getByRole('listitem', { name: 'Comp the flight' }).getByText('Due', { exact: true }).waitFor({ state: 'detached', timeout: 10000 });
    const snoozed = (await api('GET', 'reminders')).reminders.find((r) => r.text === 'Comp the flight');
    assert.ok(snoozed.at >= Math.max(Date.now(), due.at) + 3_500_000, `snoozed to ${snoozed.at}`);
    await list.getByRole('button', { name: 'Done: Send the edit to the client' }).click();
    await list.getByRole('button', { name: 'Not done: Send the edit to the client' }).waitFor({ timeout: 10000 });
    await list.getByRole('button', { name: 'Delete reminder Check the render' }).click();
    await list.getByRole('listitem', { name: 'Check the render' }).waitFor({ state: 'detached', timeout: 10000 });
    // The list draws again once it is loaded anew.
    await list.locator(':scope > li').nth(1).waitFor({ timeout: 10000 });
    assert.deepEqual(await list.locator(':scope > li').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
      ['Comp the flight', 'Send the edit to the client']);
    assert.deepEqual((await api('GET', 'reminders')).reminders.map((r) => [r.text, r.done]), [['Send the edit to the client', true], ['Comp the flight', false]]);
    await view.getByRole('group', { name: 'Inbox views' }).getByRole('button', { name: 'Updates' }).click();
    await view.getByText('Inbox zero.').waitFor({ timeout: 10000 });
    assert.deepEqual(problems.slice(fromChip), []);
  });
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
