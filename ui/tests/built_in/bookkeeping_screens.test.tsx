// The bookkeeping chip's newer screens with a test host: each tab drawn from
// its answers (and its error line with "Try again" when the load fails),
// and what the main actions send through the domain call.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { installDataSdk } from './data_chip_sdk';
import { removeTestSdk } from './test_sdk';

afterEach(() => {
  cleanup();
  removeTestSdk();
  localStorage.clear();
});

const TODAY = new Date().toISOString().slice(0, 10);
const product = { id: 'p1', code: 'SEQ', name: 'Title sequence', unitCents: 400000, currency: 'TTD', taxRate: 12.5, revision: 1 };
const quote = {
  id: 'q1', number: 'Q-0001', contact: 'Coral Films', currency: 'TTD', date: TODAY, status: 'accepted', revision: 4,
  lines: [{ description: 'Title sequence', quantity: 1, unitCents: 400000, taxRate: 12.5 }], netCents: 400000, taxCents: 50000, totalCents: 450000,
};
const invoice = { id: 'i1', number: 'INV-0001', contact: 'Coral Films', currency: 'TTD', status: 'sent', totalCents: 450000, balanceCents: 300000, total: 4500 };
const creditNote = { id: 'cn1', number: 'CN-0001', contact: 'Coral Films', currency: 'TTD', date: TODAY, totalCents: 112500, remainingCents: 112500, allocations: [] };
const accounts = [
  { id: 'bank-ttd', code: '1010', name: 'Bank — Republic TTD', type: 'bank', currency: 'TTD' },
  { id: 'sales', code: '4000', name: 'Sales', type: 'income', currency: 'TTD' },
];
const bills = [
  { id: 'b1', contact: 'Island Render Farm', number: 'IRF-101', date: TODAY, currency: 'TTD', dueCents: 225000 },
  { id: 'b2', contact: 'Pixel Supply Co', number: 'PS-9', date: TODAY, currency: 'TTD', dueCents: 112500 },
];
const reconciliation = {
  statementOpeningCents: 1000000, bookOpeningCents: 1000000,
  statement: [{ id: 's1', date: TODAY, description: 'Bank fee', amountCents: -2500, reconciled: false }],
  book: [{ id: 'k1', date: TODAY, description: 'Cheque 0042', amountCents: -30000, reconciled: false }],
};

type Answer = (body: unknown, headers?: Record<string, string>) => unknown;
// A domain call answering "METHOD /path" from `routes` (the path after
// "/v1/bookkeeping", query included); anything else answers an empty list.
function books(routes: Record<string, Answer>) {
  return vi.fn(async (_chip: string, method: string, path: string, body?: unknown, headers?: Record<string, string>) => {
    const answer = routes[`${method} ${path.replace('/v1/bookkeeping', '')}`];
    return answer ? answer(body, headers) : [];
  });
}

const BASE: Record<string, Answer> = {
  'GET /products': () => ({ products: [product] }),
  'GET /quotes': () => ({ quotes: [quote] }),
  'GET /invoices': () => ({ invoices: [invoice] }),
  'GET /credit-notes': () => ({ creditNotes: [creditNote] }),
  'GET /accounts': () => ({ accounts }),
  'GET /bills?status=approved': () => ({ bills }),
  'GET /batch-payments': () => ({ batches: [] }),
  'GET /lock': () => ({ lockDate: '', revision: 1 }),
  'GET /contacts': () => ({ contacts: [{ name: 'Coral Films' }] }),
};

async function open(tab: string, routes: Record<string, Answer> = {}, extra: Record<string, unknown> = {}) {
  const call = books({ ...BASE, ...routes });
  installDataSdk({ caps: { domain: { call }, ...extra } });
  const { default: chip } = await import('../../../chips/bookkeeping/ui');
  render(<chip.Detail />);
  fireEvent.click(await screen.findByRole('tab', { name: tab }));
  return call;
}

const sent = (call: ReturnType<typeof books>, method: string) => call.mock.calls.filter((c) => c[1] === method).map((c) => c.slice(2));

describe('Bookkeeping screens draw from their answers', () => {
  it.each([
    ['Products', 'GET /products', 'TTD 4,000.00', 'No products yet.'],
    ['Quotes', 'GET /quotes', 'Q-0001 · Coral Films', 'No quotes yet.'],
    ['Credit notes', 'GET /credit-notes', 'CN-0001 · Coral Films', 'No credit notes yet.'],
    ['Batch payments', 'GET /bills?status=approved', 'IRF-101 · ' + TODAY, 'No approved TTD bills waiting.'],
    ['Reconciliation', 'GET /accounts', '1010 Bank — Republic TTD (TTD)', 'No bank accounts in the chart of accounts.'],
    ['Locked periods', 'GET /lock', 'No period is locked: every date is open.', null],
  ])('%s', async (tab, route, shows, empty) => {
    await open(tab);
    expect(await screen.findByText(shows)).toBeTruthy();
    cleanup();
    removeTestSdk();
    if (empty) {
      const key = Object.keys(BASE[route]!(undefined) as object)[0]!;
      await open(tab, { [route]: () => ({ [key]: [] }) });
      expect(await screen.findByText(empty)).toBeTruthy();
      cleanup();
      removeTestSdk();
    }
    let fail = true;
    await open(tab, { [route]: () => { if (fail) throw new Error('offline'); return BASE[route]!(undefined); } });
    expect((await screen.findByRole('alert')).textContent).toContain("Can't reach Novra Cloud. Check your connection.");
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText(shows)).toBeTruthy();
  });
});

describe('Bookkeeping actions', () => {
  it('adds a product in cents, and refuses a code already in the price list before sending', async () => {
    const call = await open('Products', { 'POST /products': () => ({ product: { ...product, id: 'p2' } }) });
    const form = await screen.findByRole('form', { name: 'New product' });
    fireEvent.change(within(form).getByLabelText('Code'), { target: { value: 'seq' } });
    fireEvent.change(within(form).getByLabelText('Name'), { target: { value: 'Animation, per second' } });
    fireEvent.change(within(form).getByLabelText('Unit price'), { target: { value: '1,250.5' } });
    // The price list is read beside the form; the check holds once it is in.
    expect(await within(form).findByText('The code seq is already in the price list.')).toBeTruthy();
    fireEvent.change(within(form).getByLabelText('Code'), { target: { value: 'ANIM-S' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Add product' }));
    expect(await screen.findByText('ANIM-S added to the price list.')).toBeTruthy();
    expect(sent(call, 'POST')).toEqual([['/v1/bookkeeping/products', { code: 'ANIM-S', name: 'Animation, per second', unitCents: 125050, currency: 'TTD', taxRate: 12.5 }, undefined]]);
  });

  it('turns an accepted quote into an invoice against its revision, dated today and due in 30 days', async () => {
    const call = await open('Quotes', { 'POST /quotes/q1/invoice': () => ({ quote: { ...quote, status: 'invoiced' }, invoice: { number: 'INV-0002' } }) });
    fireEvent.click(await screen.findByRole('button', { name: 'Make invoice' }));
    expect(await screen.findByText('Invoice INV-0002 made from quote Q-0001.')).toBeTruthy();
    const due = new Date(`${TODAY}T00:00:00Z`);
    due.setUTCDate(due.getUTCDate() + 30);
    expect(sent(call, 'POST')).toEqual([['/v1/bookkeeping/quotes/q1/invoice', { date: TODAY, dueDate: due.toISOString().slice(0, 10) }, { 'If-Match': '4' }]]);
  });

  it('shows the server\u2019s refusal of a quote in a locked period', async () => {
    const locked = `The books are locked up to ${TODAY}: nothing dated on or before it can be created, changed or deleted.`;
    await open('Quotes', {
      'GET /quotes': () => ({ quotes: [{ ...quote, status: 'draft' }] }),
      'DELETE /quotes/q1': () => Promise.reject(Object.assign(new Error('HTTP 400'), { status: 400, body: { error: { code: 'validation', message: locked } } })),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Delete' }));
    expect((await screen.findByRole('alert')).textContent).toContain(locked);
  });

  it('applies a credit note to an open invoice, offering at most what the invoice still owes', async () => {
    const call = await open('Credit notes', { 'POST /credit-notes/cn1/allocations': () => ({ creditNote }) });
    fireEvent.click(await screen.findByRole('button', { name: 'Apply to invoice' }));
    const form = await screen.findByRole('form', { name: 'Apply CN-0001' });
    expect((within(form).getByLabelText('Amount') as HTMLInputElement).value).toBe('1125.00');
    fireEvent.change(within(form).getByLabelText('Amount'), { target: { value: '3000.01' } });
    expect(within(form).getByText('That is more than the credit note has left.')).toBeTruthy();
    fireEvent.change(within(form).getByLabelText('Amount'), { target: { value: '1000' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Apply' }));
    expect(await screen.findByText('TTD 1,000.00 of CN-0001 applied to INV-0001.')).toBeTruthy();
    expect(sent(call, 'POST')).toEqual([['/v1/bookkeeping/credit-notes/cn1/allocations', { invoice: 'i1', amountCents: 100000, date: TODAY }, undefined]]);
  });

  it('pays a batch through the second sign-in step, with its total and a remittance per supplier', async () => {
    const withStepUp = vi.fn((work: () => Promise<unknown>) => work());
    const call = await open('Batch payments', {
      'POST /batch-payments': () => ({ batch: { totalCents: 325000, remittances: [{}, {}] } }),
    }, { mfa: { withStepUp } });
    fireEvent.click(await screen.findByLabelText('Pay Island Render Farm IRF-101'));
    fireEvent.click(screen.getByLabelText('Pay Pixel Supply Co PS-9'));
    fireEvent.change(screen.getByLabelText('Amount for PS-9'), { target: { value: '1000' } });
    expect(screen.getByLabelText('Batch total').textContent).toBe('One bank payment of TTD 3,250.00 to 2 suppliers');
    expect(screen.getByRole('article', { name: 'Remittance to Pixel Supply Co' }).textContent).toContain('TTD 1,000.00');
    fireEvent.click(screen.getByRole('button', { name: 'Pay batch' }));
    expect(await screen.findByText('Paid TTD 3,250.00 to 2 suppliers in one bank payment.')).toBeTruthy();
    expect(withStepUp).toHaveBeenCalledTimes(1);
    expect(sent(call, 'POST')).toEqual([['/v1/bookkeeping/batch-payments', {
      account: 'bank-ttd', date: TODAY, reference: '', currency: 'TTD', items: [{ bill: 'b1', amountCents: 225000 }, { bill: 'b2', amountCents: 100000 }],
    }, undefined]]);
  });

  it('draws the reconciliation figures of the chosen account and period', async () => {
    const call = await open('Reconciliation', { [`GET /reconciliation?account=bank-ttd&from=${TODAY.slice(0, 7)}-01&to=${TODAY}`]: () => reconciliation });
    const figures = await screen.findByRole('table', { name: 'Reconciliation' });
    expect(within(figures).getAllByRole('row').map((r) => r.textContent)).toEqual([
      'Statement balanceTTD 9,975.00', 'Balance in the booksTTD 9,700.00', 'DifferenceTTD 275.00',
      'Unreconciled statement lines-TTD 25.00', 'Unreconciled in the books-TTD 300.00', 'Not explainedTTD 0.00',
    ]);
    expect(screen.getByText('The difference is the unreconciled lines below.')).toBeTruthy();
    expect(call).toHaveBeenCalled();
  });

  it('moves the lock date back only when asked twice, against the lock\u2019s revision', async () => {
    const call = await open('Locked periods', {
      'GET /lock': () => ({ lockDate: '2026-06-30', revision: 2 }),
      'PUT /lock': (body) => ({ ...(body as object), revision: 3 }),
    });
    await screen.findByText('The books are locked up to 2026-06-30: nothing dated on or before it can be created, changed or deleted.');
    fireEvent.change(screen.getByLabelText('Lock date', { selector: 'input' }), { target: { value: '2026-03-31' } });
    fireEvent.click(screen.getByRole('button', { name: 'Lock the books' }));
    expect(screen.getByRole('alert').textContent).toContain('This reopens the days after 2026-03-31 up to 2026-06-30.');
    expect(sent(call, 'PUT')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Reopen' }));
    await screen.findByText('The books are locked up to 2026-03-31: nothing dated on or before it can be created, changed or deleted.');
    await waitFor(() => expect(sent(call, 'PUT')).toEqual([['/v1/bookkeeping/lock', { lockDate: '2026-03-31' }, { 'If-Match': '2' }]]));
  });
});
