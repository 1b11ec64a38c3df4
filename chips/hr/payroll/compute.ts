// The payslip computation: NIS by earnings class, the health surcharge, and
// PAYE in two bands after allowances, for one month.
import { nisClassOf, type NisClass } from './nis_classes';
import { DEFAULT_RATES, type StatutoryRates } from './rates';

// Half up to cents; the epsilon keeps 1.005 from rounding down through its
// binary representation.
export function roundCents(amount: number): number {
  return Math.round((amount + Number.EPSILON) * 100) / 100;
}

// Contribution weeks: the Mondays of the calendar month (month 0-11).
export function mondaysInMonth(year: number, month: number): number {
  const days = new Date(Date.UTC(year, month + 1, 0)).getUTCDate();
  const firstDay = new Date(Date.UTC(year, month, 1)).getUTCDay();
  const firstMonday = 1 + ((8 - firstDay) % 7);
  return Math.floor((days - firstMonday) / 7) + 1;
}

export interface PayLine {
  type: 'earn' | 'ded';
  amt: number;
}

export interface PayInput {
  salary: number;
  custom?: readonly PayLine[];
  td1?: number;
  group?: number;
  weeks?: number;
}

export interface PayResult {
  base: number;
  earn: number;
  otherDed: number;
  gross: number;
  nis: number;
  hs: number;
  paye: number;
  group: number;
  net: number;
  chargeable: number;
  employerNis: number;
  weeks: number;
  nisClass: NisClass | null;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function computePay(input: PayInput, rates: StatutoryRates = DEFAULT_RATES): PayResult {
  const weeks = num(input.weeks) > 0 ? num(input.weeks) : 52 / 12;
  const base = num(input.salary);
  const lines = input.custom ?? [];
  const earn = lines.filter((l) => l.type === 'earn').reduce((s, l) => s + num(l.amt), 0);
  const otherDed = lines.filter((l) => l.type === 'ded').reduce((s, l) => s + num(l.amt), 0);
  const gross = base + earn;
  const group = num(input.group);

  const nisClass = nisClassOf(gross);
  const nis = nisClass ? roundCents(nisClass.employeeWeekly * weeks) : 0;
  const employerNis = nisClass ? roundCents(nisClass.employerWeekly * weeks) : 0;
  const hs = roundCents((gross > rates.hsThreshold ? rates.hsHigh : rates.hsLow) * weeks);

  const nisYearly = nisClass ? nisClass.employeeWeekly * 52 : 0;
  const chargeable = Math.max(0, gross * 12 - rates.personalAllowance - (rates.nisDeductible / 100) * nisYearly - num(input.td1));
  const yearlyTax = chargeable <= rates.payeThreshold
    ? chargeable * (rates.payeRate / 100)
    : rates.payeThreshold * (rates.payeRate / 100) + (chargeable - rates.payeThreshold) * (rates.payeHighRate / 100);
  const paye = roundCents(yearlyTax / 12);
  const net = roundCents(gross - nis - hs - paye - group - otherDed);

  return {
    base: roundCents(base), earn: roundCents(earn), otherDed: roundCents(otherDed), gross: roundCents(gross), nis, hs, paye,
    group: roundCents(group), net, chargeable: roundCents(chargeable), employerNis, weeks, nisClass,
  };
}
