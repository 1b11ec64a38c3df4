// The bookkeeping chip's money rules in cases: line VAT rounded to the cent
// per line, a quote turning into an invoice, credit applied to invoices,
// batch totals and remittances, reconciliation figures, and the lock date.
import { describe, expect, it } from 'vitest';
import { planBatch, type PayableBill } from '../../../chips/bookkeeping/batch_payments';
import { applyCredit, creditableInvoices, type CreditNote, type OpenInvoice } from '../../../chips/bookkeeping/credit_notes';
import { documentTotals, lineAmounts, moneyCents, parseCents } from '../../../chips/bookkeeping/lines';
import { lockMove, lockProblem } from '../../../chips/bookkeeping/lock_date';
import { QUOTE_ACTIONS, quoteToInvoice, readQuote } from '../../../chips/bookkeeping/quotes';
import { reconciliationReport, type BankItem } from '../../../chips/bookkeeping/reconciliation';

describe('line money', () => {
  it.each([
    // quantity, unit cents, rate: net, VAT, total
    [1, 400000, 12.5, 400000, 50000, 450000],
    [3, 333, 12.5, 999, 125, 1124], // 124.875 rounds up on the line
    [1.5, 12345, 12.5, 18518, 2315, 20833], // 18517.5 net rounds up, then 2314.75 VAT
    [2, 999, 0, 1998, 0, 1998],
  ])('%d × %d at %d%%', (quantity, unitCents, taxRate, net, tax, total) => {
    expect(lineAmounts({ quantity, unitCents, taxRate })).toEqual({ netCents: net, taxCents: tax, totalCents: total });
  });

  it('rounds VAT per line, so a document is not the VAT of its summed net', () => {
    // Three lines of 1.01 at 12.5%: 0.12625 rounds to 0.13 each, 0.39 in all;
    // on the summed 3.03 it would be 0.38.
    const line = { quantity: 1, unitCents: 101, taxRate: 12.5 };
    expect(documentTotals([line, line, line])).toEqual({ netCents: 303, taxCents: 39, totalCents: 342 });
  });

  it.each([
    ['1250', 125000], ['1,250.5', 125050], ['0.07', 7], [' 12.30 ', 1230], ['12.345', null], ['-5', null], ['', null], ['1e3', null],
  ])('reads %j as %j cents', (text, cents) => {
    expect(parseCents(text)).toBe(cents);
  });

  it.each([[163125000, 'TTD', 'TTD 1,631,250.00'], [-2500, 'USD', '-USD 25.00'], [7, 'TTD', 'TTD 0.07']])('shows %d as %s', (cents, currency, text) => {
    expect(moneyCents(cents, currency)).toBe(text);
  });
});

describe('quotes', () => {
  const quote = (status: string) => readQuote({
    id: 'q1', number: 'Q-0001', contact: 'Coral Films', currency: 'TTD', date: '2026-12-01', status, revision: 3,
    lines: [{ description: 'Title sequence', quantity: 1, unitCents: 400000, taxRate: 12.5 }, { description: 'Animation', quantity: 12, unitCents: 87500, taxRate: 12.5 }],
  });

  it('an accepted quote becomes an invoice with its lines, totals taken from them, due after the terms', () => {
    expect(quoteToInvoice(quote('accepted'), '2026-12-20')).toEqual({
      contact: 'Coral Films', currency: 'TTD', date: '2026-12-20', dueDate: '2027-01-19', quote: 'q1',
      lines: quote('accepted').lines, netCents: 1450000, taxCents: 181250, totalCents: 1631250,
    });
  });

  it.each([
    ['draft', /Only an accepted quote becomes an invoice; Q-0001 is draft\./],
    ['sent', /Q-0001 is sent\./],
    ['declined', /Q-0001 is declined\./],
    ['invoiced', /Quote Q-0001 is already invoiced\./],
  ])('a %s quote does not become an invoice', (status, message) => {
    expect(() => quoteToInvoice(quote(status), '2026-12-20')).toThrow(message);
    expect(QUOTE_ACTIONS[quote(status).status]).not.toContain('invoice');
  });

  it('moves only forward: a draft is sent, a sent one answered, an accepted one invoiced, the rest final', () => {
    expect(QUOTE_ACTIONS).toEqual({ draft: ['send'], sent: ['accept', 'decline'], accepted: ['invoice'], declined: [], invoiced: [] });
  });
});

describe('credit notes', () => {
  const note: CreditNote = {
    id: 'cn1', number: 'CN-0001', contact: 'Coral Films', invoice: '', currency: 'TTD', date: '2026-12-02', lines: [],
    totalCents: 112500, remainingCents: 112500, allocations: [],
  };
  const inv = (over: Partial<OpenInvoice> = {}): OpenInvoice => ({
    id: 'i1', number: 'INV-0001', contact: 'Coral Films', currency: 'TTD', status: 'sent', balanceCents: 450000, ...over,
  });

  it.each([
    ['part of the note', inv(), 50000, null, 62500, 400000, 'sent'],
    ['the whole note', inv(), 112500, null, 0, 337500, 'sent'],
    ['exactly what is owed, paying it off', inv({ balanceCents: 100000 }), 100000, null, 12500, 0, 'paid'],
    ['more than the note has left', inv(), 112501, 'That is more than the credit note has left.', 112500, 450000, 'sent'],
    ['more than the invoice owes', inv({ balanceCents: 100 }), 101, 'That is more than invoice INV-0001 still owes.', 112500, 100, 'sent'],
    ['nothing', inv(), 0, 'The amount to apply is above zero.', 112500, 450000, 'sent'],
    ['another contact\u2019s invoice', inv({ contact: 'Lumen Ltd' }), 100, 'Invoice INV-0001 is not Coral Films\'s.', 112500, 450000, 'sent'],
    ['an invoice in the other currency', inv({ currency: 'USD' }), 100, 'Invoice INV-0001 is in USD, the credit note in TTD.', 112500, 450000, 'sent'],
    ['a draft invoice', inv({ status: 'draft' }), 100, 'Invoice INV-0001 is draft.', 112500, 450000, 'draft'],
  ] as const)('applying %s', (_, invoice, cents, problem, left, owed, status) => {
    const out = applyCredit(note, invoice, cents, '2026-12-03');
    expect(out.problem).toBe(problem);
    expect([out.note.remainingCents, out.invoice.balanceCents, out.invoice.status]).toEqual([left, owed, status]);
    expect(out.note.allocations).toEqual(problem ? [] : [{ invoice: 'i1', amountCents: cents, date: '2026-12-03' }]);
  });

  it('offers only the contact\u2019s open invoices in the note\u2019s currency', () => {
    const invoices = [inv({ id: 'a' }), inv({ id: 'b', contact: 'coral films' }), inv({ id: 'c', currency: 'USD' }), inv({ id: 'd', balanceCents: 0 }),
      inv({ id: 'e', status: 'void' }), inv({ id: 'f', contact: 'Lumen Ltd' })];
    expect(creditableInvoices(note, invoices).map((i) => i.id)).toEqual(['a', 'b']);
  });
});

describe('batch payments', () => {
  const bill = (id: string, contact: string, dueCents: number, currency: 'TTD' | 'USD' = 'TTD'): PayableBill => ({
    id, contact, number: id.toUpperCase(), date: '2026-12-01', currency, dueCents,
  });
  const bills = [bill('b1', 'Island Render Farm', 225000), bill('b2', 'Pixel Supply Co', 112500), bill('b3', 'island render farm', 56250),
    bill('b4', 'Northwind Audio', 40000, 'USD')];

  it('totals the batch and writes one remittance per supplier, in the order they first appear', () => {
    expect(planBatch([{ bill: 'b1', amountCents: 225000 }, { bill: 'b2', amountCents: 100000 }, { bill: 'b3', amountCents: 56250 }], bills, 'TTD')).toEqual({
      problem: null, totalCents: 381250, remittances: [
        { contact: 'Island Render Farm', totalCents: 281250, bills: [{ bill: 'b1', number: 'B1', amountCents: 225000 }, { bill: 'b3', number: 'B3', amountCents: 56250 }] },
        { contact: 'Pixel Supply Co', totalCents: 100000, bills: [{ bill: 'b2', number: 'B2', amountCents: 100000 }] },
      ],
    });
  });

  it.each([
    ['nothing picked', [], 'Pick the bills to pay.'],
    ['a bill in the other currency', [{ bill: 'b4', amountCents: 40000 }], 'Bill B4 is in USD; this account pays TTD.'],
    ['more than a bill owes', [{ bill: 'b2', amountCents: 112501 }], 'That is more than bill B2 still owes.'],
    ['a payment of nothing', [{ bill: 'b2', amountCents: 0 }], 'The payment of bill B2 is above zero.'],
    ['the same bill twice', [{ bill: 'b2', amountCents: 1 }, { bill: 'b2', amountCents: 1 }], 'Bill B2 is in the batch twice.'],
    ['a bill no longer waiting', [{ bill: 'gone', amountCents: 1 }], 'A picked bill is no longer waiting to be paid.'],
  ])('refuses %s', (_, items, problem) => {
    expect(planBatch(items, bills, 'TTD')).toEqual({ problem, totalCents: 0, remittances: [] });
  });
});

describe('bank reconciliation', () => {
  const item = (id: string, date: string, amountCents: number, reconciled: boolean): BankItem => ({ id, date, description: id, amountCents, reconciled });
  const base = {
    from: '2026-12-01', to: '2026-12-31', statementOpeningCents: 1000000, bookOpeningCents: 1000000,
    statement: [item('deposit', '2026-12-05', 250000, true), item('fee', '2026-12-31', -2500, false), item('january', '2027-01-02', -99999, false)],
    book: [item('receipt', '2026-12-05', 250000, true), item('cheque', '2026-12-20', -30000, false), item('batch', '2026-12-27', -381250, false),
      item('november', '2026-11-30', 77777, false)],
  };

  it.each([
    ['the unreconciled lines explain the difference', base, [1247500, 838750, 408750, -2500, -411250, 0]],
    ['a line missing from both sides leaves it unexplained', { ...base, statement: [...base.statement, item('lost', '2026-12-10', 500, true)] },
      [1248000, 838750, 409250, -2500, -411250, 500]],
    ['books that agree with the bank', { ...base, statement: [base.statement[0]!], book: [base.book[0]!] }, [1250000, 1250000, 0, 0, 0, 0]],
  ])('%s', (_, input, [statement, books, difference, unStatement, unBook, unexplained]) => {
    const r = reconciliationReport(input);
    expect([r.statementClosingCents, r.bookClosingCents, r.differenceCents, r.unreconciledStatementCents, r.unreconciledBookCents, r.unexplainedCents])
      .toEqual([statement, books, difference, unStatement, unBook, unexplained]);
  });

  it('lists the unreconciled lines of the period by date, leaving out those outside it', () => {
    const r = reconciliationReport(base);
    expect(r.unreconciledStatement.map((i) => i.id)).toEqual(['fee']);
    expect(r.unreconciledBook.map((i) => i.id)).toEqual(['cheque', 'batch']);
  });
});

describe('locked periods', () => {
  const LOCKED = 'The books are locked up to 2026-06-30: nothing dated on or before it can be created, changed or deleted.';
  it.each([
    ['no lock', '', '2020-01-01', '', null],
    ['a date after the lock', '2026-06-30', '2026-07-01', '', null],
    ['the lock date itself', '2026-06-30', '2026-06-30', '', LOCKED],
    ['a date before it', '2026-06-30', '2026-01-15', '', LOCKED],
    ['moving a record out of the closed period', '2026-06-30', '2026-07-02', '2026-06-29', LOCKED],
    ['a change after the lock', '2026-06-30', '2026-07-02', '2026-07-01', null],
  ])('%s', (_, lock, date, before, problem) => {
    expect(lockProblem(lock, date, before)).toBe(problem);
  });

  it.each([
    ['', '2026-06-30', 'forward'], ['2026-06-30', '2026-09-30', 'forward'], ['2026-06-30', '2026-03-31', 'back'],
    ['2026-06-30', '', 'clear'], ['2026-06-30', '2026-06-30', 'same'], ['', '30/06/2026', 'invalid'],
  ])('from %j to %j is %s', (current, next, move) => {
    expect(lockMove(current, next)).toBe(move);
  });
});
