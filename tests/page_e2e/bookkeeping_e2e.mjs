// The bookkeeping chip's screens in the real program, headless, signed in to
// the fake cloud, whose bookkeeping API keeps books of its own: a price
// list with a change that meets someone else's, a quote drawn from it that
// is sent, accepted and invoiced, credit notes against an invoice and a
// contact, a batch payment of three bills with a remittance per supplier,
// the reconciliation report that shows its bank line, and a lock date the
// server holds to. Any console error or page error fails the run.
//
// The chip's module is the one the interface build made; the page imports
// it from the program's own assets and draws its page over the hub, as the
// web build does with its built-in chips.
//
// usage: node bookkeeping_e2e.mjs <novra program> <fake backends program> <ui folder> <ui build output> <artifact dir>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { checks, findChromium, launchArgs, loadChromium, privateEnv, startBackends, startHeadless } from './harness.mjs';

const [program, backendsProgram, uiDir, distDir, artifacts] = process.argv.slice(2);
const chromium = loadChromium(uiDir);
const { check, result } = checks();
fs.mkdirSync(artifacts, { recursive: true });
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, name), fullPage: true });

const assets = path.join(distDir, 'assets');
const chipModule = fs.readdirSync(assets).find((f) => /^ui-[\w-]{8}\.js$/.test(f)
  && fs.readFileSync(path.join(assets, f), 'utf8').includes("the studio's books."));
assert.ok(chipModule, 'the interface build has no bookkeeping chip module');

const { backends, ask, addresses } = await startBackends(backendsProgram);
const { root, env } = privateEnv('novra-bookkeeping-e2e-');
fs.writeFileSync(path.join(env.NOVRA_DATA_DIR, 'settings.json'), JSON.stringify({
  launchAtLogin: false, cloudUrl: addresses.cloud, cloudPublishableKey: addresses.publishableKey,
}));
const inKeyring = ['dbus-run-session', '--', 'sh', '-c',
  'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$0" --headless', program];
const acme = { org_id: '6f1c2e8a-3b7d-4c55-9e0a-2d4b8f6a1c33', name: 'Acme Studio', role: 'admin' };
const today = new Date().toISOString().slice(0, 10);

let browser;
let headless;
const problems = [];
try {
  headless = await startHeadless(inKeyring, env);
  const { url, token } = headless;
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args: launchArgs() });
  const context = await browser.newContext({ viewport: { width: 1360, height: 960 } });
  await context.addInitScript(() => localStorage.setItem('novra.onboarded.bea@acme.test', '1'));
  const page = await context.newPage();
  // A load that fails shows as a console line without its address; the
  // host's own commands that the headless program does not answer (zoom,
  // the update check, notification mutes) are not this chip's, so failed
  // loads are told apart by their requests: any failure of the chip's
  // database function counts.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(`console error: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400 && (r.request().postData() ?? '').includes('"bk_http"')) problems.push(`failed request: ${r.status()} ${r.url()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.stack || e.message}`));
  await page.goto(`${url}login?token=${token}`);
  await page.goto(url);

  // The books as the server holds them, read through the same client.
  const server = (method, p, body, ifMatch) => page.evaluate(([m, q, b, r]) =>
    globalThis.NovraSDK.caps.domain.call('bookkeeping', m, `/v1/bookkeeping${q}`, b, r === undefined ? undefined : { 'If-Match': String(r) })
      .then((v) => ({ ok: v }), (e) => ({ status: e.status, body: e.body })), [method, p, body, ifMatch]);
  const chip = page.locator('#bk-e2e');
  const tab = async (name) => {
    await chip.getByRole('tab', { name, exact: true }).click();
  };

  await check('a code sign-in with one company reaches the hub, and the chip draws its page', async () => {
    await page.getByRole('tab', { name: 'Novra account' }).click({ timeout: 20000 });
    await page.getByLabel('Work email').fill('bea@acme.test');
    await page.getByRole('button', { name: 'Email me a code' }).click();
    await page.getByLabel('Code from the email').waitFor();
    assert.equal(await ask(`companies bea@acme.test ${JSON.stringify([acme])}`), 'ok');
    await page.getByLabel('Code from the email').fill(await ask('code bea@acme.test'));
    await page.getByRole('button', { name: 'Sign in' }).click();
    await page.locator('.hub').waitFor({ timeout: 20000 });
    await page.evaluate(async (file) => {
      const { default: mod } = await import(`/assets/${file}`);
      const host = document.createElement('div');
      host.id = 'bk-e2e';
      host.style.cssText = 'position:fixed;inset:0;overflow:auto;z-index:10000;background:var(--bg, #111315)';
      document.body.appendChild(host);
      mod.activate({ baseUrl: location.origin });
      globalThis.NovraSDK.reactDomClient.createRoot(host).render(globalThis.NovraSDK.react.createElement(mod.Detail));
    }, chipModule);
    await chip.getByRole('table', { name: 'Chart of accounts' }).getByText('Bank — Republic TTD').waitFor({ timeout: 20000 });
  });

  const products = {};
  await check('products join the price list, and a second writer\u2019s change is met with "Keep mine"', async () => {
    await tab('Products');
    const form = chip.getByRole('form', { name: 'New product' });
    for (const [code, name, currency, price] of [['SEQ', 'Title sequence', 'TTD', '4000.00'], ['ANIM-S', 'Animation, per second', 'TTD', '850'],
      ['GRADE', 'Colour grade, per day', 'USD', '1,200.00']]) {
      await form.getByLabel('Code').fill(code);
      await form.getByLabel('Name').fill(name);
      await form.getByLabel('Currency').selectOption(currency);
      await form.getByLabel('Unit price').fill(price);
      await form.getByRole('button', { name: 'Add product' }).click();
      await chip.getByText(`${code} added to the price list.`).waitFor();
    }
    await form.getByLabel('Code').fill('seq');
    await form.getByLabel('Name').fill('Another title sequence');
    await form.getByLabel('Unit price').fill('1');
    await form.getByText('The code seq is already in the price list.').waitFor();
    assert.equal(await form.getByRole('button', { name: 'Add product' }).isDisabled(), true);
    await form.getByLabel('Code').fill('');
    await form.getByLabel('Name').fill('');
    await form.getByLabel('Unit price').fill('');
    const list = chip.getByRole('table', { name: 'Price list' });
    await list.getByText('USD 1,200.00').waitFor();
    for (const p of (await server('GET', '/products')).ok.products) products[p.code] = p;
    assert.deepEqual(Object.values(products).map((p) => [p.code, p.unitCents, p.currency, p.taxRate]),
      [['SEQ', 400000, 'TTD', 12.5], ['ANIM-S', 85000, 'TTD', 12.5], ['GRADE', 120000, 'USD', 12.5]]);
    await list.getByRole('button', { name: 'Edit ANIM-S' }).click();
    // Someone else reprices it first.
    assert.ok((await server('PUT', `/products/${products['ANIM-S'].id}`, { unitCents: 90000 }, 1)).ok);
    const editor = chip.getByRole('form', { name: 'Edit ANIM-S' });
    await editor.getByLabel('Price (TTD)').fill('875.00');
    await editor.getByRole('button', { name: 'Save' }).click();
    await editor.getByText('Someone else changed this. Reload to see their changes.').waitFor();
    await editor.getByText('Theirs: Animation, per second at TTD 900.00').waitFor();
    await editor.getByRole('button', { name: 'Keep mine' }).click();
    await list.getByText('TTD 875.00').waitFor();
    const stored = (await server('GET', '/products')).ok.products.find((p) => p.code === 'ANIM-S');
    assert.deepEqual([stored.unitCents, stored.revision], [87500, 3]);
  });

  await check('a quote drawn from the price list is sent, accepted and becomes an invoice once', async () => {
    await tab('Quotes');
    await chip.getByText('No quotes yet.').waitFor();
    await chip.getByRole('button', { name: 'New quote' }).click();
    const form = chip.getByRole('form', { name: 'New quote' });
    await form.getByLabel('Contact').fill('Coral Films');
    await form.getByLabel('Add a product').selectOption({ label: 'SEQ Title sequence · TTD 4,000.00' });
    await form.getByLabel('Add a product').selectOption({ label: 'ANIM-S Animation, per second · TTD 875.00' });
    await form.getByLabel('Quantity of line 2').fill('12');
    // 4,000.00 + 12 × 875.00 = 14,500.00 net; VAT 12.5% per line: 500.00 + 1,312.50.
    assert.equal(await form.getByLabel('Totals').textContent(), 'Net TTD 14,500.00 · VAT TTD 1,812.50 · Total TTD 16,312.50');
    // The USD product is not offered on a TTD quote.
    assert.equal(await form.getByLabel('Add a product').locator('option', { hasText: 'GRADE' }).count(), 0);
    await shot(page, 'bookkeeping-new-quote.png');
    await form.getByRole('button', { name: 'Save draft quote' }).click();
    await chip.getByText('Draft quote Q-0001 saved: TTD 16,312.50.').waitFor();
    const q1 = chip.locator('[data-quote="Q-0001"]');
    await q1.getByRole('button', { name: 'Mark sent' }).click();
    await chip.getByText('Quote Q-0001 is sent.').waitFor();
    await q1.getByRole('button', { name: 'Public link' }).click();
    await chip.getByText(/^Public link copied: https:\/\/pay\.novra\.invalid\/q\//).waitFor();
    await q1.getByRole('button', { name: 'Accepted' }).click();
    await chip.getByText('Quote Q-0001 is accepted.').waitFor();
    await shot(page, 'bookkeeping-quotes.png');
    await q1.getByRole('button', { name: 'Make invoice' }).click();
    await chip.getByText('Invoice INV-0002 made from quote Q-0001.').waitFor();
    await q1.getByText('invoiced').waitFor();
    assert.equal(await q1.getByRole('button', { name: 'Make invoice' }).count(), 0);
    const invoice = (await server('GET', '/invoices')).ok.invoices.find((i) => i.number === 'INV-0002');
    assert.deepEqual([invoice.contact, invoice.currency, invoice.totalCents, invoice.taxCents, invoice.lines.length],
      ['Coral Films', 'TTD', 1631250, 181250, 2]);
    const quote = (await server('GET', '/quotes')).ok.quotes[0];
    const again = await server('POST', `/quotes/${quote.id}/invoice`, {}, quote.revision);
    assert.equal(again.status, 400);
    // A second draft, in USD, for the lock below.
    await chip.getByRole('button', { name: 'New quote' }).click();
    await form.getByLabel('Contact').fill('Lumen Ltd');
    await form.getByLabel('Currency').selectOption('USD');
    await form.getByLabel('Add a product').selectOption({ label: 'GRADE Colour grade, per day · USD 1,200.00' });
    await form.getByRole('button', { name: 'Save draft quote' }).click();
    await chip.getByText('Draft quote Q-0002 saved: USD 1,350.00.').waitFor();
    await tab('Invoices');
    await chip.getByText('INV-0002 · Coral Films').waitFor();
  });

  await check('credit notes go against an invoice or a contact and lower what each invoice owes', async () => {
    await tab('Credit notes');
    await chip.getByRole('button', { name: 'New credit note' }).click();
    const form = chip.getByRole('form', { name: 'New credit note' });
    await form.getByLabel('Against invoice').selectOption({ label: 'INV-0002 · Coral Films · TTD 16,312.50 open' });
    assert.equal(await form.getByLabel('Contact', { exact: true }).inputValue(), 'Coral Films');
    await form.getByLabel('Description of line 1').fill('Discount on animation');
    await form.getByLabel('Unit price of line 1').fill('1000');
    await form.getByRole('button', { name: 'Save credit note' }).click();
    await chip.getByText('Credit note CN-0001 saved: TTD 1,125.00 and applied to its invoice.').waitFor();
    await chip.getByRole('button', { name: 'New credit note' }).click();
    await form.getByLabel('Contact', { exact: true }).fill('Coral Films');
    await form.getByLabel('Description of line 1').fill('Goodwill');
    await form.getByLabel('Unit price of line 1').fill('500');
    await form.getByLabel('VAT rate of line 1').fill('0');
    await form.getByRole('button', { name: 'Save credit note' }).click();
    await chip.getByText('Credit note CN-0002 saved: TTD 500.00.').waitFor();
    const cn2 = chip.locator('[data-credit-note="CN-0002"]');
    await cn2.getByRole('button', { name: 'Apply to invoice' }).click();
    const apply = chip.getByRole('form', { name: 'Apply CN-0002' });
    await apply.getByLabel('Invoice').selectOption({ label: 'INV-0001 · TTD 4,500.00 open' });
    await apply.getByLabel('Amount').fill('600');
    await apply.getByText('That is more than the credit note has left.').waitFor();
    await apply.getByLabel('Amount').fill('500.00');
    await apply.getByRole('button', { name: 'Apply' }).click();
    await chip.getByText('TTD 500.00 of CN-0002 applied to INV-0001.').waitFor();
    await cn2.getByText('TTD 0.00 left').waitFor();
    const owed = Object.fromEntries((await server('GET', '/invoices')).ok.invoices.map((i) => [i.number, i.balanceCents]));
    assert.deepEqual(owed, { 'INV-0001': 400000, 'INV-0002': 1518750 });
  });

  await check('a batch payment pays three bills as one bank line with a remittance per supplier', async () => {
    await tab('Batch payments');
    const form = chip.getByRole('form', { name: 'New batch payment' });
    await form.getByLabel('Pay Island Render Farm IRF-101').check();
    await form.getByLabel('Pay Island Render Farm IRF-102').check();
    await form.getByLabel('Pay Pixel Supply Co PS-9').check();
    await form.getByLabel('Amount for PS-9').fill('1000.00');
    // The USD bill is not offered from the TTD account.
    assert.equal(await form.getByLabel('Pay Northwind Audio NA-3').count(), 0);
    assert.equal(await form.getByLabel('Batch total').textContent(), 'One bank payment of TTD 3,812.50 to 2 suppliers');
    assert.match(await form.getByRole('article', { name: 'Remittance to Island Render Farm' }).textContent(), /IRF-101TTD 2,250\.00IRF-102TTD 562\.50TotalTTD 2,812\.50/);
    assert.match(await form.getByRole('article', { name: 'Remittance to Pixel Supply Co' }).textContent(), /PS-9TTD 1,000\.00TotalTTD 1,000\.00/);
    await form.getByLabel('Reference').fill('Suppliers December run');
    await shot(page, 'bookkeeping-batch-payment.png');
    await form.getByRole('button', { name: 'Pay batch' }).click();
    await chip.getByText('Paid TTD 3,812.50 to 2 suppliers in one bank payment.').waitFor();
    const left = (await server('GET', '/bills?status=approved')).ok.bills.map((b) => [b.number, b.dueCents]);
    assert.deepEqual(left, [['PS-9', 12500], ['NA-3', 40000]]);
    const batch = chip.getByRole('list', { name: 'Batch payments' }).locator('li').first();
    await batch.getByRole('button', { name: 'Remittances' }).click();
    await batch.getByRole('article', { name: 'Remittance to Pixel Supply Co' }).waitFor();
  });

  await check('the reconciliation report sets the statement against the books and lists what is unreconciled', async () => {
    await tab('Reconciliation');
    const figures = chip.getByRole('table', { name: 'Reconciliation' });
    await figures.waitFor();
    const row = async (name) => figures.getByRole('row', { name: new RegExp(`^${name}`) }).locator('td').textContent();
    // Statement: 10,000.00 + 2,500.00 − 25.00; books: 10,000.00 + 2,500.00 − 300.00 − 3,812.50.
    assert.equal(await row('Statement balance'), 'TTD 12,475.00');
    assert.equal(await row('Balance in the books'), 'TTD 8,387.50');
    assert.equal(await row('Difference'), 'TTD 4,087.50');
    assert.equal(await row('Not explained'), 'TTD 0.00');
    await chip.getByText('The difference is the unreconciled lines below.').waitFor();
    const inBooks = chip.getByRole('table', { name: 'In the books, not on the statement' });
    await inBooks.getByRole('row', { name: `${today} Cheque 0042 Pixel Supply Co -TTD 300.00` }).waitFor();
    await inBooks.getByRole('row', { name: `${today} Suppliers December run -TTD 3,812.50` }).waitFor();
    assert.match(await chip.getByRole('table', { name: 'On the statement, not in the books' }).textContent(), /Bank fee-TTD 25\.00/);
    await shot(page, 'bookkeeping-reconciliation.png');
  });

  await check('a lock date closes the books: the page warns, the server refuses, and moving it back is asked twice', async () => {
    await tab('Locked periods');
    await chip.getByText('No period is locked: every date is open.').waitFor();
    const form = chip.getByRole('form', { name: 'Lock date' });
    await form.getByLabel('Lock date').fill(today);
    await form.getByRole('button', { name: 'Lock the books' }).click();
    const locked = `The books are locked up to ${today}: nothing dated on or before it can be created, changed or deleted.`;
    await chip.getByText(locked).waitFor();
    await tab('Quotes');
    const q2 = chip.locator('[data-quote="Q-0002"]');
    await q2.getByRole('button', { name: 'Delete' }).click();
    await chip.getByRole('alert').filter({ hasText: locked }).waitFor();
    await q2.getByRole('button', { name: 'Mark sent' }).click();
    await chip.getByRole('alert').filter({ hasText: locked }).waitFor();
    await chip.getByRole('button', { name: 'New quote' }).click();
    const quote = chip.getByRole('form', { name: 'New quote' });
    await quote.getByLabel('Contact').fill('Coral Films');
    await quote.getByLabel('Description of line 1').fill('Storyboard');
    await quote.getByLabel('Unit price of line 1').fill('100');
    await quote.getByText(locked).waitFor();
    assert.equal(await quote.getByRole('button', { name: 'Save draft quote' }).isDisabled(), true);
    for (const [method, p, body] of [['POST', '/journals', { date: today, memo: 'late', lines: [] }],
      ['POST', '/batch-payments', { account: 'acc-bank-ttd', currency: 'TTD', date: today, items: [{ bill: 'bill-3', amountCents: 100 }] }]]) {
      const refused = await server(method, p, body);
      assert.equal(refused.status, 400, p);
      assert.equal(refused.body.error.message, locked, p);
    }
    assert.equal((await server('GET', '/quotes')).ok.quotes.find((q) => q.number === 'Q-0002').status, 'draft');
    await tab('Locked periods');
    await form.getByLabel('Lock date').fill('');
    await form.getByRole('button', { name: 'Remove the lock' }).click();
    await form.getByText('This opens every closed period again. Press the button again to do it.').waitFor();
    await form.getByRole('button', { name: 'Reopen' }).click();
    await chip.getByText('No period is locked: every date is open.').waitFor();
    assert.deepEqual((await server('GET', '/lock')).ok, { lockDate: '', revision: 3 });
  });

  await check('no console error or page error on the way', async () => {
    assert.deepEqual(problems, []);
  });
} finally {
  if (browser) await browser.close();
  if (headless) await headless.stop();
  backends.stdin.end();
  fs.rmSync(root, { recursive: true, force: true });
}
console.log(`${result.passed} passed, ${result.failed} failed`);
process.exit(result.failed === 0 && result.passed > 0 ? 0 : 1);
