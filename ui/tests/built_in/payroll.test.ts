import { describe, expect, it } from 'vitest';
import { computePay, mondaysInMonth, roundCents } from '../../../chips/hr/payroll/compute';
import { NIS_CLASSES, nisClassOf } from '../../../chips/hr/payroll/nis_classes';
import { maskAccount, maskIdentity, ratesNote, slipLines, yearToDate } from '../../../chips/hr/payroll/payslip';
import { DEFAULT_RATES, editorValue, readRates } from '../../../chips/hr/payroll/rates';

describe('rounding and weeks', () => {
  it.each([[1.005, 1.01], [2.675, 2.68], [2996.4625, 2996.46], [0.125, 0.13], [10, 10], [-1.005, -1]])('%d rounds to %d', (v, r) => {
    expect(roundCents(v)).toBe(r);
  });
  it.each([
    [2026, 0, 4], [2026, 5, 5], [2026, 1, 4], [2024, 6, 5], [2026, 8, 4], [2026, 10, 5], [2027, 2, 5],
  ])('%d-%d has %d Mondays', (y, m, n) => {
    expect(mondaysInMonth(y, m)).toBe(n);
  });
});

describe('NIS class of a monthly gross', () => {
  it.each([
    [866.99, null], [867, 'I'], [1472.99, 'I'], [1473, 'II'], [13599.99, 'XV'], [13600, 'XVI'], [250000, 'XVI'], [0, null],
    // Between one class's upper bound and the next's lower bound: the lower class.
    [1472.995, 'I'], [4852.999, 'VI'], [13599.995, 'XV'],
  ])('%d is class %j', (gross, name) => {
    expect(nisClassOf(gross)?.name ?? null).toBe(name);
  });
  it('leaves no gap: each class starts a cent after the one before ends', () => {
    for (let i = 1; i < NIS_CLASSES.length; i++) expect(roundCents(NIS_CLASSES[i]!.from - NIS_CLASSES[i - 1]!.to!)).toBe(0.01);
  });
});

describe('pay', () => {
  it('computes the worked example: 20000 a month, 4 weeks, default rates', () => {
    const r = computePay({ salary: 20000, weeks: 4 });
    expect(r).toMatchObject({ gross: 20000, nis: 678, employerNis: 1356, hs: 33, chargeable: 143830.2, paye: 2996.46, net: 16292.54 });
    expect(r.nisClass?.name).toBe('XVI');
  });

  it.each([
    // salary, weeks, nis, employer nis, hs
    [1000, 5, 73, 146, 41.25],
    [469.99, 5, 0, 0, 24],
    [470, 4, 0, 0, 33],
    [866.99, 4, 0, 0, 33],
  ])('a gross of %d over %d weeks pays NIS %d (employer %d) and HS %d', (salary, weeks, nis, employerNis, hs) => {
    expect(computePay({ salary, weeks })).toMatchObject({ nis, employerNis, hs });
  });

  it('ignores NIS in the chargeable income of a gross without a class', () => {
    const noAllowance = { ...DEFAULT_RATES, personalAllowance: 0 };
    expect(computePay({ salary: 866.99, weeks: 4 }, noAllowance).chargeable).toBe(10403.88);
    expect(computePay({ salary: 867, weeks: 4 }, noAllowance).chargeable).toBe(roundCents(867 * 12 - 0.7 * 14.6 * 52));
    expect(computePay({ salary: 8000, weeks: 4 }).chargeable).toBe(roundCents(96000 - 90000 - 0.7 * 97.7 * 52));
  });

  it('taxes at the high rate only above the band split', () => {
    // 100000 a month: chargeable 1,200,000 − 90,000 − 0.7 × 8814 = 1,103,830.20.
    const r = computePay({ salary: 100000, weeks: 4 });
    expect(r.chargeable).toBe(1103830.2);
    expect(r.paye).toBe(roundCents((1000000 * 0.25 + 103830.2 * 0.3) / 12));
  });

  it('adds earning lines to the gross and takes deduction lines, group plan and TD1 into account', () => {
    const r = computePay({ salary: 10000, weeks: 4, td1: 12000, group: 150,
      custom: [{ type: 'earn', amt: 1500 }, { type: 'ded', amt: 200 }, { type: 'earn', amt: 100.5 }] });
    expect(r.gross).toBe(11600.5);
    expect(r.earn).toBe(1600.5);
    expect(r.otherDed).toBe(200);
    expect(r.nisClass?.name).toBe('XIV');
    expect(r.chargeable).toBe(roundCents(11600.5 * 12 - 90000 - 0.7 * 149.9 * 52 - 12000));
    expect(r.net).toBe(roundCents(11600.5 - r.nis - r.hs - r.paye - 150 - 200));
  });

  it('uses 52 / 12 weeks when none are given, and a chargeable income never below 0', () => {
    const r = computePay({ salary: 2000 });
    expect(r.weeks).toBeCloseTo(52 / 12, 12);
    expect(r.nis).toBe(roundCents(28.6 * (52 / 12)));
    expect(r.chargeable).toBe(0);
    expect(r.paye).toBe(0);
  });

  it('follows edited rates', () => {
    const r = computePay({ salary: 20000, weeks: 4 }, { ...DEFAULT_RATES, personalAllowance: 0, nisDeductible: 0, payeRate: 10 });
    expect(r.paye).toBe(2000);
  });
});

describe('rates record', () => {
  it('takes the default for every field that is not a finite number', () => {
    expect(readRates({ payeRate: 20, payeHighRate: '35', hsLow: Number.NaN, nisCap: null, extra: 1 }))
      .toEqual({ ...DEFAULT_RATES, payeRate: 20 });
    expect(readRates('x')).toEqual(DEFAULT_RATES);
  });
  it.each([['12.5', 12.5], ['', 0], ['abc', 0], [' 7 ', 7], ['1e3', 1000]])('the entry %j is %d', (t, v) => {
    expect(editorValue(t)).toBe(v);
  });
});

describe('payslip', () => {
  it('lists the lines in cents with the NIS class and the weeks', () => {
    const r = computePay({ salary: 1000, weeks: 5, group: 25, custom: [{ type: 'earn', amt: 50 }] });
    const { earnings, deductions } = slipLines(r);
    expect(earnings).toEqual([{ label: 'Base salary', cents: 100000 }, { label: 'Allowances and additions', cents: 5000 }]);
    expect(deductions).toEqual([
      { label: 'NIS (employee)', cents: 7300, note: 'class I · 5 contribution weeks' },
      { label: 'PAYE (income tax)', cents: 0 },
      { label: 'Health Surcharge', cents: 4125, note: '5 contribution weeks' },
      { label: 'Group life / health plan', cents: 2500 },
    ]);
  });

  it('sums the year to date over the slips issued, not this month times the months so far', () => {
    // Joined in March at 10000, a raise to 12000 in May; no slip in June.
    const issued = [
      { year: 2026, month: 2, gross: 10000, paye: 1000 }, { year: 2026, month: 3, gross: 10000, paye: 1000 },
      { year: 2026, month: 4, gross: 12000, paye: 1500 }, { year: 2026, month: 6, gross: 12000, paye: 1500 },
      { year: 2025, month: 11, gross: 9000, paye: 900 },
    ];
    expect(yearToDate(issued, 2026, 6)).toEqual({ grossCents: 4_400_000, payeCents: 500_000 });
    expect(yearToDate(issued, 2026, 3)).toEqual({ grossCents: 2_000_000, payeCents: 200_000 });
    expect(yearToDate([...issued, { year: 2026, month: 2, gross: 10000, paye: 1000 }], 2026, 2)).toEqual({ grossCents: 1_000_000, payeCents: 100_000 });
  });

  it('writes the rates note', () => {
    expect(ratesNote(DEFAULT_RATES, 4)).toBe('Computed under Trinidad & Tobago rates: NIS per the statutory earnings-class table (effective 05 Jan 2026, 16.2% combined) '
      + 'billed over 4 contribution week(s) (Mondays) this month · PAYE 25% on chargeable ≤ $1,000,000 / 30% above, $90,000 personal allowance · '
      + 'Health Surcharge $8.25/wk over $469.99/mo.');
    expect(ratesNote({ ...DEFAULT_RATES, payeRate: 22.25 }, 5)).toContain('PAYE 22.3% on chargeable');
  });

  it.each([['12345678', '•••678'], ['123', '•••'], ['', '•••'], ['AB-1234', '•••234']])('masks %j as %j', (v, m) => {
    expect(maskIdentity(v)).toBe(m);
  });
  it('masks the bank account to its last four digits', () => {
    expect(maskAccount('Republic Bank', '1234-5678-9012')).toBe('Republic Bank ···· 9012');
  });
});
