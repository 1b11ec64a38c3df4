// The statutory rates of the payroll engine: a company setting that people
// operations may edit, read field by field over the defaults.
export interface StatutoryRates {
  personalAllowance: number;
  payeRate: number;
  payeHighRate: number;
  payeThreshold: number;
  nisDeductible: number;
  hsHigh: number;
  hsLow: number;
  hsThreshold: number;
  nisEmployeeShare: number;
  nisCombined: number;
  nisCap: number;
}

export const DEFAULT_RATES: Readonly<StatutoryRates> = {
  personalAllowance: 90000, payeRate: 25, payeHighRate: 30, payeThreshold: 1000000, nisDeductible: 70,
  hsHigh: 8.25, hsLow: 4.8, hsThreshold: 469.99, nisEmployeeShare: 5.4, nisCombined: 16.2, nisCap: 13600,
};

export interface RateField {
  key: keyof StatutoryRates;
  label: string;
  unit: string;
}

// The fields the rates editor shows, by its groups; the NIS shares and cap
// follow the earnings-class table and are not edited.
export const RATE_EDITOR: readonly { title: string; fields: readonly RateField[] }[] = [
  {
    title: 'PAYE',
    fields: [
      { key: 'personalAllowance', label: 'Personal allowance', unit: 'TTD / yr' },
      { key: 'payeRate', label: 'PAYE low-band rate', unit: '%' },
      { key: 'payeHighRate', label: 'PAYE high-band rate', unit: '%' },
      { key: 'payeThreshold', label: 'Chargeable band split', unit: 'TTD / yr' },
    ],
  },
  { title: 'NIS', fields: [{ key: 'nisDeductible', label: 'NIS deductible from chargeable', unit: '%' }] },
  {
    title: 'Health surcharge',
    fields: [
      { key: 'hsHigh', label: 'HS weekly (above)', unit: 'TTD / wk' },
      { key: 'hsLow', label: 'HS weekly (at/below)', unit: 'TTD / wk' },
      { key: 'hsThreshold', label: 'HS monthly threshold', unit: 'TTD' },
    ],
  },
];

export const RATES_TITLE = 'T&T 2026 payroll engine - applies to every new slip.';
export const NIS_NOTE = 'NIS is set by the statutory earnings-class table (effective 05 Jan 2026, 16.2% combined) — the contribution is fixed per earnings band, not a rate edited here. Only the fraction of NIS deductible from PAYE chargeable income is adjustable.';
export const RATES_SAVED = 'Statutory rates saved';

// A stored record: every field that is not a finite number takes its default.
export function readRates(stored: unknown): StatutoryRates {
  const out: StatutoryRates = { ...DEFAULT_RATES };
  if (!stored || typeof stored !== 'object') return out;
  const r = stored as Record<string, unknown>;
  for (const key of Object.keys(DEFAULT_RATES) as (keyof StatutoryRates)[]) {
    const v = r[key];
    if (typeof v === 'number' && Number.isFinite(v)) out[key] = v;
  }
  return out;
}

// An entry of the editor: anything that is not a number counts as 0.
export function editorValue(text: string): number {
  const v = Number(text.trim());
  return text.trim() !== '' && Number.isFinite(v) ? v : 0;
}
