// What a payslip shows: its lines in cents, the year-to-date figures, the
// note on the rates it was computed under, and masked identity numbers.
import type { PayResult } from './compute';
import type { StatutoryRates } from './rates';

export interface SlipLine {
  label: string;
  cents: number;
  note?: string;
}

const cents = (amount: number) => Math.round(amount * 100);
const weeksText = (w: number) => `${formatWeeks(w)} contribution week${w === 1 ? '' : 's'}`;
const formatWeeks = (w: number) => (Number.isInteger(w) ? String(w) : w.toFixed(2));

export function slipLines(r: PayResult): { earnings: SlipLine[]; deductions: SlipLine[] } {
  const earnings: SlipLine[] = [{ label: 'Base salary', cents: cents(r.base) }];
  if (r.earn > 0) earnings.push({ label: 'Allowances and additions', cents: cents(r.earn) });
  const nisNote = [r.nisClass ? `class ${r.nisClass.name}` : null, weeksText(r.weeks)].filter(Boolean).join(' · ');
  const deductions: SlipLine[] = [
    { label: 'NIS (employee)', cents: cents(r.nis), note: nisNote },
    { label: 'PAYE (income tax)', cents: cents(r.paye) },
    { label: 'Health Surcharge', cents: cents(r.hs), note: weeksText(r.weeks) },
  ];
  if (r.group > 0) deductions.push({ label: 'Group life / health plan', cents: cents(r.group) });
  if (r.otherDed > 0) deductions.push({ label: 'Other deductions', cents: cents(r.otherDed) });
  return { earnings, deductions };
}

export interface IssuedSlip {
  year: number;
  month: number;
  gross: number;
  paye: number;
}

// Year to date: the sum over the slips actually issued in the slip's year up
// to and including its month (a month without a slip adds nothing), in
// cents. Multiplying this month by the months so far would count months in
// which the person was not paid, or was paid a different amount.
export function yearToDate(issued: readonly IssuedSlip[], year: number, month: number): { grossCents: number; payeCents: number } {
  let grossCents = 0;
  let payeCents = 0;
  const seen = new Set<number>();
  for (const s of issued) {
    if (s.year !== year || s.month > month || seen.has(s.month)) continue;
    seen.add(s.month);
    grossCents += cents(s.gross);
    payeCents += cents(s.paye);
  }
  return { grossCents, payeCents };
}

const percent = (v: number) => `${Number.isInteger(v) ? v : Number(v.toFixed(1))}%`;
const dollars = (v: number) => `$${Math.round(v).toLocaleString('en-US')}`;
const dollarsCents = (v: number) => `$${v.toFixed(2)}`;

export function ratesNote(rates: StatutoryRates, weeks: number): string {
  return `Computed under Trinidad & Tobago rates: NIS per the statutory earnings-class table (effective 05 Jan 2026, ${percent(rates.nisCombined)} combined) `
    + `billed over ${formatWeeks(weeks)} contribution week(s) (Mondays) this month · PAYE ${percent(rates.payeRate)} on chargeable ≤ ${dollars(rates.payeThreshold)} / `
    + `${percent(rates.payeHighRate)} above, ${dollars(rates.personalAllowance)} personal allowance · Health Surcharge ${dollarsCents(rates.hsHigh)}/wk over `
    + `${dollarsCents(rates.hsThreshold)}/mo.`;
}

export function maskIdentity(value: string): string {
  return value.length <= 3 ? '•••' : `•••${value.slice(-3)}`;
}

export function maskAccount(bank: string, account: string): string {
  const digits = account.replace(/\D/g, '');
  return `${bank} ···· ${digits.slice(-4)}`;
}
