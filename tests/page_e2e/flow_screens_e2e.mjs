// The Spaces (flow) chip's screens in the real program: the chip's built
// module installed in the headless program, its page in Debian's chromium,
// and every flow call carried by the page's team-server client over HTTP
// to the fake team server's work manager. A user adds custom fields to a
// List and its Space, fills them in, filters and sorts by them, adds
// formula fields, makes a form whose answer becomes a task, follows goals,
// gathers them on a dashboard, sketches on a whiteboard, imports another
// work manager's CSV export and undoes it, and the page never logs a
// console error.
//
// usage: node flow_screens_e2e.mjs <novra program> <fake backends program> <ui source folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  checks, chipFrame, chipView, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless,
} from './harness.mjs';
import { packBuiltChip } from './built_chip.mjs';
import { dragonFilm, flowSession, offerChip, openHub } from './flow_team.mjs';

const [program, backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const { root, env } = privateEnv('novra-flow-screens-e2e-');

const { manifest, packageFile, sha256 } = packBuiltChip({ uiDir, distDir, root, id: 'flow', markers: ['"flow"', 'SPACES ADMIN'] });

// The company offers the chip; the program's catalog sync installs it.
const { backends, ask, addresses: { team } } = await startBackends(backendsProgram);
await offerChip(ask, { manifest, packageFile, sha256 });
await ask('account ana pw-ana');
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
  const table = () => view.getByRole('table', { name: 'Tasks of Shots' });
  const column = async (name) => {
    await table().locator('tbody tr').first().waitFor({ timeout: 10000 });
    const heads = await table().locator('thead th').allTextContents();
    const at = heads.indexOf(name);
    assert.ok(at >= 0, `no column ${name} in ${heads}`);
    return table().locator('tbody tr').evaluateAll((rows, i) => rows.map((r) => r.children[i].textContent), at);
  };
  const openList = async () => {
    await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Spaces' }).click();
    await view.getByRole('button', { name: 'Dragon Film' }).click();
    await view.getByRole('button', { name: 'Shots' }).click();
    await table().waitFor({ timeout: 15000 });
  };
  const addField = async (name, type, { options, formula, space: wholeSpace } = {}) => {
    const form = view.getByRole('form', { name: 'New field' });
    await form.getByLabel('Field name', { exact: true }).fill(name);
    await form.getByLabel('Field type').selectOption(type);
    if (wholeSpace) await form.getByLabel('Field for').selectOption('space');
    if (options) await form.getByLabel('Options', { exact: true }).fill(options);
    if (formula) await form.getByLabel('Formula', { exact: true }).fill(formula);
    await form.getByRole('button', { name: 'Add field' }).click();
    await view.getByRole('region', { name: 'Fields' }).getByText(name, { exact: true }).waitFor({ timeout: 10000 });
  };
  const setTask = async (title, values) => {
    await table().getByRole('button', { name: title }).click();
    const task = view.getByRole('region', { name: `Task ${title}` });
    for (const [label, value] of Object.entries(values)) {
      const box = task.getByLabel(label, { exact: true });
      if (typeof value === 'boolean') await box.setChecked(value);
      else if (await box.evaluate((e) => e.tagName === 'SELECT')) await box.selectOption(value);
      else await box.fill(value);
    }
    await task.getByRole('button', { name: 'Save task' }).click();
    await task.waitFor({ state: 'detached', timeout: 10000 });
    await table().waitFor();
  };

  await check('the chip opens on My Tasks from the team server', async () => {
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').waitFor({ timeout: 20000 });
    fromChip = problems.length;
    await page.locator('#chip-tiles .chip-tile[data-chip-id="flow"]').click();
    await view.getByRole('list', { name: 'Tasks' }).getByText('Rig the dragon').waitFor({ timeout: 15000 });
    assert.equal(await view.getByRole('list', { name: 'Tasks' }).locator('li').count(), 3);
  });

  await check('custom fields of the List and of its Space become columns', async () => {
    await openList();
    await view.getByRole('button', { name: 'Fields' }).click();
    await addField('Cost', 'money');
    await addField('Hours', 'number');
    await addField('Tier', 'dropdown', { options: 'Hero, Background', space: true });
    await addField('Tags', 'labels', { options: 'rig, fx, comp' });
    await addField('Approved', 'checkbox');
    const heads = await table().locator('thead th').allTextContents();
    assert.deepEqual(heads, ['Task', 'Status', 'Due date', 'Assignee', 'Cost', 'Hours', 'Tier', 'Tags', 'Approved']);
    const fields = (await api('GET', `spaces/${space.id}/fields`)).fields.map((f) => f.name);
    assert.deepEqual(fields, ['Tier']);
  });

  await check('the task view sets each field by its type, and a bad value is refused before it is sent', async () => {
    await setTask('Rig the dragon', { Cost: '1,200', Hours: '16', Tier: 'Hero', rig: true, Approved: true });
    await setTask('Light the cave', { Cost: '300', Hours: '0', Tier: 'Background', fx: true });
    await table().getByRole('button', { name: 'Comp the flight' }).click();
    const task = view.getByRole('region', { name: 'Task Comp the flight' });
    await task.getByLabel('Hours', { exact: true }).fill('a few');
    await task.getByRole('button', { name: 'Save task' }).click();
    await task.getByText('Hours takes a number.').waitFor();
    await task.getByLabel('Hours', { exact: true }).fill('6');
    await task.getByLabel('Cost', { exact: true }).fill('450.5');
    await task.getByRole('button', { name: 'Save task' }).click();
    await task.waitFor({ state: 'detached', timeout: 10000 });
    const stored = Object.fromEntries((await tasksOf(shots.id)).map((t) => [t.title, t.fields]));
    const ids = Object.fromEntries((await api('GET', `lists/${shots.id}/fields`)).fields.map((f) => [f.name, f.id]));
    assert.deepEqual(stored['Rig the dragon'], { [ids.Cost]: 1200, [ids.Hours]: 16, [ids.Tier]: 'Hero', [ids.Tags]: ['rig'], [ids.Approved]: true });
    assert.deepEqual(stored['Comp the flight'], { [ids.Cost]: 450.5, [ids.Hours]: 6 });
    assert.deepEqual(await column('Cost'), ['TTD 1,200.00', 'TTD 300.00', 'TTD 450.50']);
  });

  await check('a formula field is computed per task, and a bad formula is named before it is saved', async () => {
    const form = view.getByRole('form', { name: 'New field' });
    await form.getByLabel('Field name', { exact: true }).fill('Rate');
    await form.getByLabel('Field type').selectOption('formula');
    await form.getByLabel('Formula', { exact: true }).fill('ROUND({Cost} / {Hour}, 2');
    assert.equal(await form.getByRole('alert').textContent(), 'Unknown field {Hour}');
    await form.getByLabel('Formula', { exact: true }).fill('ROUND({Cost} / {Hours}, 2');
    assert.equal(await form.getByRole('alert').textContent(), 'Expected ")" but found the end of the formula');
    assert.equal(await form.getByRole('button', { name: 'Add field' }).isDisabled(), true);
    await addField('Rate', 'formula', { formula: 'ROUND({Cost} / {Hours}, 2)' });
    await addField('Days left', 'formula', { formula: 'IF({Approved}, "signed off", DAYS({Due date}, DATE(2027, 2, 1)))' });
    assert.deepEqual(await column('Rate'), ['75', 'Error: Division by zero', '75.08']);
    assert.deepEqual(await column('Days left'), ['signed off', '11', '']);
    await view.getByRole('button', { name: 'Fields' }).click();
  });

  await check('the list filters and sorts by custom fields and formulas', async () => {
    const titles = () => column('Task');
    await view.getByLabel('Sort by').selectOption({ label: 'Cost' });
    assert.deepEqual(await titles(), ['Light the cave', 'Comp the flight', 'Rig the dragon']);
    await view.getByRole('button', { name: 'Ascending' }).click();
    assert.deepEqual(await titles(), ['Rig the dragon', 'Comp the flight', 'Light the cave']);
    await view.getByLabel('Sort by').selectOption({ label: 'Rate' });
    assert.deepEqual(await titles(), ['Comp the flight', 'Rig the dragon', 'Light the cave']);
    await view.getByLabel('Filter field').selectOption({ label: 'Tier' });
    await view.getByLabel('Filter test').selectOption({ label: 'is not' });
    await view.getByLabel('Filter value').selectOption('Hero');
    await view.getByRole('button', { name: 'Add filter' }).click();
    assert.deepEqual(await titles(), ['Comp the flight', 'Light the cave']);
    await view.getByLabel('Filter field').selectOption({ label: 'Hours' });
    await view.getByLabel('Filter test').selectOption({ label: '>' });
    await view.getByLabel('Filter value').fill('1');
    await view.getByRole('button', { name: 'Add filter' }).click();
    assert.deepEqual(await titles(), ['Comp the flight']);
    await page.screenshot({ path: path.join(artifacts, 'flow-list-fields.png'), fullPage: true });
    await view.getByRole('button', { name: 'Remove filter 1' }).click();
    await view.getByRole('button', { name: 'Remove filter 1' }).click();
    assert.equal(await table().locator('tbody tr').count(), 3);
    assert.deepEqual(problems.slice(fromChip), []);
  });
  await check('a form on the List turns each answer into a task with its field values', async () => {
    await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Forms' }).click();
    await view.getByText('No forms yet.').waitFor({ timeout: 15000 });
    const builder = view.getByRole('form', { name: 'New form' });
    await builder.getByLabel('Form name').fill('Shot request');
    await builder.getByLabel('Answers become tasks of').selectOption({ label: 'Dragon Film › Shots' });
    await builder.getByRole('checkbox', { name: 'Ask for Tier' }).check();
    await builder.getByLabel('Question text for Tier').fill('Hero or background?');
    await builder.getByRole('group', { name: 'Question for Tier' }).getByRole('checkbox', { name: 'Required' }).check();
    await builder.getByRole('checkbox', { name: 'Ask for Cost' }).check();
    await builder.getByRole('checkbox', { name: 'Ask for Due date' }).check();
    assert.equal(await builder.getByRole('checkbox', { name: 'Ask for Rate' }).count(), 0);
    await builder.getByRole('button', { name: 'Create form' }).click();
    await view.getByRole('button', { name: 'Fill in Shot request' }).click();
    const form = view.getByRole('form', { name: 'Answer Shot request' });
    await form.getByRole('button', { name: 'Submit' }).click();
    await form.getByText('Hero or background? is required.').waitFor();
    await form.getByLabel('Task', { exact: true }).fill('Matte painting');
    await form.getByLabel('Hero or background?', { exact: true }).selectOption('Background');
    await form.getByLabel('Cost', { exact: true }).fill('800');
    await form.getByLabel('Due date', { exact: true }).fill('2027-02-20');
    await form.getByRole('button', { name: 'Submit' }).click();
    assert.equal(await form.getByRole('status').textContent(), 'Thanks — "Matte painting" is now a task of Shots.');
    await page.screenshot({ path: path.join(artifacts, 'flow-form.png'), fullPage: true });
    const ids = Object.fromEntries((await api('GET', `lists/${shots.id}/fields`)).fields.map((f) => [f.name, f.id]));
    const made = (await tasksOf(shots.id)).find((t) => t.title === 'Matte painting');
    assert.deepEqual({ due: made.dueDate, status: made.status, fields: made.fields },
      { due: '2027-02-20', status: 'todo', fields: { [ids.Tier]: 'Background', [ids.Cost]: 800 } });
    assert.equal((await api('GET', 'forms')).forms[0].responses, 1);
    await openList();
    assert.deepEqual(await column('Cost'), ['TTD 1,200.00', 'TTD 300.00', 'TTD 450.50', 'TTD 800.00']);
    assert.deepEqual(problems.slice(fromChip), []);
  });
  await check('goals follow a number, a yes/no and the tasks of a List done', async () => {
    const goals = async () => {
      await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Goals' }).click();
      await view.getByRole('form', { name: 'New goal' }).waitFor({ timeout: 15000 });
    };
    const bar = (name) => view.getByRole('progressbar', { name: `Progress of ${name}` });
    await goals();
    const form = view.getByRole('form', { name: 'New goal' });
    await form.getByLabel('Goal name').fill('Shots done');
    await form.getByLabel('Progress by').selectOption('tasks');
    await form.getByLabel('List', { exact: true }).selectOption({ label: 'Dragon Film › Shots' });
    await form.getByRole('button', { name: 'Add goal' }).click();
    await bar('Shots done').waitFor({ timeout: 10000 });
    await form.getByLabel('Goal name').fill('Budget spent');
    await form.getByLabel('Progress by').selectOption('number');
    await form.getByLabel('Target').fill('5000');
    await form.getByRole('button', { name: 'Add goal' }).click();
    await view.getByLabel('Current value of Budget spent').fill('1250');
    await view.getByRole('listitem', { name: 'Budget spent' }).getByRole('button', { name: 'Update' }).click();
    await view.locator('[aria-label="Progress of Budget spent"][aria-valuenow="25"]').waitFor({ timeout: 10000 });
    await form.getByLabel('Goal name').fill('Trailer approved');
    await form.getByLabel('Progress by').selectOption('boolean');
    await form.getByRole('button', { name: 'Add goal' }).click();
    await view.getByRole('listitem', { name: 'Trailer approved' }).getByRole('checkbox', { name: 'Done' }).click();
    await view.locator('[aria-label="Progress of Trailer approved"][aria-valuenow="100"]').waitFor({ timeout: 10000 });
    assert.equal(await bar('Shots done').getAttribute('aria-valuenow'), '0');
    await openList();
    await table().getByLabel('Status of Rig the dragon').selectOption('done');
    await (await chipFrame(page, 'flow')).waitForFunction(() => document.querySelector('[aria-label="Status of Rig the dragon"]')?.value === 'done');
    await goals();
    await view.locator('[aria-label="Progress of Shots done"][aria-valuenow="25"]').waitFor({ timeout: 10000 });
    assert.match(await view.getByRole('listitem', { name: 'Shots done' }).textContent(), /25% · 1 of 4 tasks done/);
    const stored = Object.fromEntries((await api('GET', 'goals')).goals.map((g) => [g.name, [g.current, g.done]]));
    assert.deepEqual(stored, { 'Shots done': [0, false], 'Budget spent': [1250, false], 'Trailer approved': [0, true] });
    await page.screenshot({ path: path.join(artifacts, 'flow-goals.png'), fullPage: true });
    assert.deepEqual(problems.slice(fromChip), []);
  });
  await check('a dashboard counts tasks by status and assignee, shows a goal and lists what is due', async () => {
    const day = (n) => {
      const d = new Date();
      d.setDate(d.getDate() + n);
      return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
    };
    await api('POST', `lists/${shots.id}/tasks`, { title: 'Fix the wing', dueDate: day(2), assignee: 'ben' });
    await api('POST', `lists/${shots.id}/tasks`, { title: 'Old notes', dueDate: day(-3), assignee: 'ben' });
    await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Dashboards' }).click();
    await view.getByText('No dashboards yet.').waitFor({ timeout: 15000 });
    await view.getByLabel('Dashboard name').fill('Production');
    await view.getByRole('button', { name: 'Create dashboard' }).click();
    const board = view.getByRole('region', { name: 'Dashboard Production' });
    await board.getByText('This dashboard has no cards yet.').waitFor({ timeout: 10000 });
    const addCard = async (kind, pick) => {
      const form = view.getByRole('form', { name: 'Add a card' });
      await form.getByLabel('Card').selectOption({ label: kind });
      if (pick) await pick(form);
      await form.getByRole('button', { name: 'Add card' }).click();
    };
    await addCard('Tasks by status', (f) => f.getByLabel('Of').selectOption({ label: 'Dragon Film › Shots' }));
    await view.getByRole('listitem', { name: 'Tasks by status · Shots' }).waitFor({ timeout: 10000 });
    await addCard('Tasks by assignee');
    await view.getByRole('listitem', { name: 'Tasks by assignee · all lists' }).waitFor({ timeout: 10000 });
    await addCard('A goal’s progress', (f) => f.getByLabel('Goal').selectOption({ label: 'Shots done' }));
    await view.getByRole('listitem', { name: 'Shots done' }).waitFor({ timeout: 10000 });
    await addCard('Tasks due', (f) => f.getByLabel('Days ahead').fill('7'));
    await view.getByRole('listitem', { name: 'Due in 7 days · all lists' }).waitFor({ timeout: 10000 });
    const pairs = (name) => view.getByRole('listitem', { name }).locator('dl > div')
      .evaluateAll((rows) => rows.map((r) => [r.querySelector('dt').textContent, r.querySelector('dd').textContent]));
    assert.deepEqual(await pairs('Tasks by status · Shots'), [['To do', '5'], ['In progress', '0'], ['In review', '0'], ['Done', '1']]);
    assert.deepEqual(await pairs('Tasks by assignee · all lists'), [['ana', '2'], ['ben', '2'], ['Unassigned', '1']]);
    assert.equal(await view.getByRole('listitem', { name: 'Shots done' }).getByRole('progressbar').getAttribute('aria-valuenow'), '16');
    assert.deepEqual(await view.getByRole('list', { name: 'Due · all lists' }).locator('li').allTextContents(),
      [`Old notes${day(-3)} · 3 days overdue`, `Fix the wing${day(2)} · due in 2 days`]);
    await page.screenshot({ path: path.join(artifacts, 'flow-dashboard.png'), fullPage: true });
    const stored = (await api('GET', 'dashboards')).dashboards;
    assert.deepEqual(stored.map((d) => [d.name, d.cards.map((c) => c.kind)]), [['Production', ['status', 'assignee', 'goal', 'due']]]);
    await view.getByRole('button', { name: 'Remove card Tasks by assignee · all lists' }).click();
    await view.getByRole('listitem', { name: 'Tasks by assignee · all lists' }).waitFor({ state: 'detached', timeout: 10000 });
    assert.equal((await api('GET', 'dashboards')).dashboards[0].cards.length, 3);
    assert.deepEqual(problems.slice(fromChip), []);
  });
  await check('a whiteboard of a sticky note, a shape and text, dragged and connected, is saved and comes back', async () => {
    const open = async () => {
      await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Whiteboards' }).click();
      await view.getByRole('form', { name: 'New whiteboard' }).waitFor({ timeout: 15000 });
    };
    await open();
    await view.getByLabel('Whiteboard name').fill('Shot plan');
    await view.getByRole('button', { name: 'Create whiteboard' }).click();
    const board = view.getByRole('region', { name: 'Whiteboard Shot plan' });
    await board.waitFor({ timeout: 10000 });
    const text = board.getByLabel('Text of the selected item');
    await board.getByRole('button', { name: 'Add sticky note' }).click();
    await text.fill('Storyboard first');
    await board.getByRole('button', { name: 'Add rectangle' }).click();
    await text.fill('Layout');
    await board.getByRole('button', { name: 'Add text' }).click();
    await text.fill('Act one');
    const rect = board.locator('[data-kind="rect"]');
    // The chip's frame takes pointer events only where it shows, so the
    // window is made tall enough for the board to stay on screen above the
    // page's footer while it is dragged, connected and saved.
    const viewport = page.viewportSize();
    await page.setViewportSize({ width: viewport.width, height: viewport.height + 400 });
    // The page lays the frame anew on its next animation frames.
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const before = await rect.boundingBox();
    await page.mouse.move(before.x + before.width / 2, before.y + before.height / 2);
    await page.mouse.down();
    for (let i = 1; i <= 5; i++) await page.mouse.move(before.x + before.width / 2 + i * 40, before.y + before.height / 2 + i * 50);
    await page.mouse.up();
    const after = await rect.boundingBox();
    assert.ok(Math.abs(after.x - before.x - 200) < 2 && Math.abs(after.y - before.y - 250) < 2, JSON.stringify({ before, after }));
    await board.locator('[data-kind="sticky"]').click();
    await board.getByRole('button', { name: 'Connect' }).click();
    await rect.click({ position: { x: 20, y: 20 } });
    assert.equal(await board.locator('line[data-connector]').count(), 1);
    await board.getByRole('button', { name: 'Save board' }).click();
    await board.getByRole('status').getByText('Saved.').waitFor({ timeout: 10000 });
    await page.screenshot({ path: path.join(artifacts, 'flow-whiteboard.png'), fullPage: true });
    await page.setViewportSize(viewport);
    const listed = (await api('GET', 'whiteboards')).whiteboards;
    const stored = await api('GET', `whiteboards/${listed[0].id}`);
    const byKind = Object.fromEntries(stored.items.map((i) => [i.kind, i]));
    assert.deepEqual(stored.items.map((i) => i.kind), ['sticky', 'rect', 'text', 'connector']);
    assert.deepEqual([byKind.sticky.text, byKind.rect.text, byKind.text.text], ['Storyboard first', 'Layout', 'Act one']);
    assert.deepEqual([byKind.connector.from, byKind.connector.to], [byKind.sticky.id, byKind.rect.id]);
    assert.equal(stored.revision, 2);
    const k = 1200 / (await board.getByRole('application', { name: 'Canvas' }).boundingBox()).width;
    assert.ok(Math.abs(byKind.rect.x - (230 + 200 * k)) <= 2 && Math.abs(byKind.rect.y - (40 + 250 * k)) <= 2, JSON.stringify(byKind.rect));
    await view.getByRole('navigation', { name: 'Sections' }).getByRole('button', { name: 'Goals' }).click();
    await open();
    await view.getByRole('button', { name: 'Shot plan' }).click();
    await board.locator('line[data-connector]').waitFor({ timeout: 10000 });
    assert.equal(await board.locator('[data-item]').count(), 3);
    assert.deepEqual(problems.slice(fromChip), []);
  });
  await check('a CSV export of another work manager is mapped, previewed, imported into the List and undone', async () => {
    const exported = [
      'Task ID,Task Name,Status,Due Date,Assignees,Cost,Tier,Tags',
      'CU-1,Roto the smoke,In Progress,03/15/2027,ben,"1,500.00",Hero,"fx"',
      'CU-2,Grade the trailer,complete,,ana,250,Background,',
      'CU-3,Clean plates,Blocked,,,,,',
    ].join('\n');
    await openList();
    await view.getByRole('button', { name: 'Import', exact: true }).click();
    const panel = view.getByRole('region', { name: 'Import tasks' });
    await panel.getByLabel('CSV text').fill(exported);
    await panel.getByText('2 of 3 rows ready to import; rows with problems are left out.').waitFor();
    assert.equal(await panel.getByLabel('Column for Task name').inputValue(), '1');
    assert.equal(await panel.getByLabel('Column for Tier').inputValue(), '6');
    const preview = panel.getByRole('table', { name: 'Import preview' });
    assert.deepEqual(await preview.locator('tbody tr').allTextContents(), [
      '2Roto the smokeIn progress2027-03-15benTTD 1,500.00Herofx',
      '3Grade the trailerDoneanaTTD 250.00Background',
      '4Clean platesunknown status "Blocked"',
    ]);
    await page.screenshot({ path: path.join(artifacts, 'flow-import.png'), fullPage: true });
    await panel.getByRole('button', { name: 'Import 2 tasks' }).click();
    await view.getByRole('region', { name: 'Import tasks' }).getByText('Imported 2 tasks.').waitFor({ timeout: 10000 });
    const ids = Object.fromEntries((await api('GET', `lists/${shots.id}/fields`)).fields.map((f) => [f.name, f.id]));
    const roto = (await tasksOf(shots.id)).find((t) => t.title === 'Roto the smoke');
    assert.deepEqual([roto.status, roto.dueDate, roto.assignee, roto.fields],
      ['in_progress', '2027-03-15', 'ben', { [ids.Cost]: 1500, [ids.Tier]: 'Hero', [ids.Tags]: ['fx'] }]);
    assert.equal((await tasksOf(shots.id)).length, 8);
    assert.ok((await column('Task')).includes('Grade the trailer'));
    await view.getByRole('button', { name: 'Undo import' }).click();
    await view.getByText('Import undone: 2 tasks taken back.').waitFor({ timeout: 10000 });
    assert.deepEqual((await tasksOf(shots.id)).map((t) => t.title).filter((t) => ['Roto the smoke', 'Grade the trailer'].includes(t)), []);
    assert.equal(await table().locator('tbody tr').count(), 6);
    assert.deepEqual(problems.slice(fromChip), []);
  });
} finally {
  await browser?.close();
  await headless?.stop();
  backends.stdin.end();
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 ? 0 : 1);
