// Public holidays of a few regions, worked out for any year: fixed dates,
// dates that follow Easter, and the n-th weekday of a month.
export interface Holiday {
  day: string;
  name: string;
  region: string;
}

type Rule = { name: string } & ({ md: [number, number] } | { easter: number } | { nth: [number, number, number] });

// nth: [month, weekday (0 Sunday), n (negative counts from the month's end)].
const RULES: Record<string, { label: string; rules: Rule[] }> = {
  tt: { label: 'Trinidad and Tobago', rules: [
    { name: "New Year's Day", md: [1, 1] }, { name: 'Spiritual Baptist Liberation Day', md: [3, 30] },
    { name: 'Good Friday', easter: -2 }, { name: 'Easter Monday', easter: 1 }, { name: 'Indian Arrival Day', md: [5, 30] },
    { name: 'Corpus Christi', easter: 60 }, { name: 'Labour Day', md: [6, 19] }, { name: 'Emancipation Day', md: [8, 1] },
    { name: 'Independence Day', md: [8, 31] }, { name: 'Republic Day', md: [9, 24] }, { name: 'Christmas Day', md: [12, 25] },
    { name: 'Boxing Day', md: [12, 26] },
  ] },
  gb: { label: 'United Kingdom', rules: [
    { name: "New Year's Day", md: [1, 1] }, { name: 'Good Friday', easter: -2 }, { name: 'Easter Monday', easter: 1 },
    { name: 'Early May bank holiday', nth: [5, 1, 1] }, { name: 'Spring bank holiday', nth: [5, 1, -1] },
    { name: 'Summer bank holiday', nth: [8, 1, -1] }, { name: 'Christmas Day', md: [12, 25] }, { name: 'Boxing Day', md: [12, 26] },
  ] },
  de: { label: 'Germany', rules: [
    { name: 'Neujahr', md: [1, 1] }, { name: 'Karfreitag', easter: -2 }, { name: 'Ostermontag', easter: 1 },
    { name: 'Tag der Arbeit', md: [5, 1] }, { name: 'Christi Himmelfahrt', easter: 39 }, { name: 'Pfingstmontag', easter: 50 },
    { name: 'Tag der Deutschen Einheit', md: [10, 3] }, { name: '1. Weihnachtstag', md: [12, 25] },
    { name: '2. Weihnachtstag', md: [12, 26] },
  ] },
  us: { label: 'United States', rules: [
    { name: "New Year's Day", md: [1, 1] }, { name: 'Martin Luther King Jr. Day', nth: [1, 1, 3] },
    { name: 'Memorial Day', nth: [5, 1, -1] }, { name: 'Independence Day', md: [7, 4] }, { name: 'Labor Day', nth: [9, 1, 1] },
    { name: 'Veterans Day', md: [11, 11] }, { name: 'Thanksgiving Day', nth: [11, 4, 4] }, { name: 'Christmas Day', md: [12, 25] },
  ] },
};

export const REGIONS = Object.entries(RULES).map(([id, r]) => ({ id, label: r.label }));
export const DEFAULT_REGION = 'tt';

// Easter Sunday of the Gregorian calendar (the anonymous algorithm).
export function easter(year: number): [number, number] {
  const a = year % 19;
  const b = Math.floor(year / 100);
  const c = year % 100;
  const d = Math.floor(b / 4);
  const e = b % 4;
  const f = Math.floor((b + 8) / 25);
  const g = Math.floor((b - f + 1) / 3);
  const h = (19 * a + b - d - g + 15) % 30;
  const i = Math.floor(c / 4);
  const k = c % 4;
  const l = (32 + 2 * e + 2 * i - h - k) % 7;
  const m = Math.floor((a + 11 * h + 22 * l) / 451);
  const month = Math.floor((h + l - 7 * m + 114) / 31);
  return [month, ((h + l - 7 * m + 114) % 31) + 1];
}

const iso = (y: number, m: number, d: number) => {
  const t = new Date(Date.UTC(y, m - 1, d));
  return t.toISOString().slice(0, 10);
};

function nthWeekday(year: number, month: number, weekday: number, n: number): string {
  if (n > 0) {
    const first = new Date(Date.UTC(year, month - 1, 1)).getUTCDay();
    return iso(year, month, 1 + ((weekday - first + 7) % 7) + (n - 1) * 7);
  }
  const lastDay = new Date(Date.UTC(year, month, 0));
  const back = (lastDay.getUTCDay() - weekday + 7) % 7;
  return iso(year, month, lastDay.getUTCDate() - back + (n + 1) * 7);
}

export function holidaysOf(region: string, year: number): Holiday[] {
  const r = RULES[region];
  if (!r) return [];
  const [em, ed] = easter(year);
  return r.rules.map((rule) => {
    const day = 'md' in rule ? iso(year, rule.md[0], rule.md[1])
      : 'easter' in rule ? iso(year, em, ed + rule.easter)
        : nthWeekday(year, rule.nth[0], rule.nth[1], rule.nth[2]);
    return { day, name: rule.name, region };
  }).sort((a, b) => a.day.localeCompare(b.day));
}

// The known regions among `asked`, else the default one.
// The region a two-letter country code names, when its holidays are known.
export function regionOf(country: string | null | undefined): string | null {
  const id = (country ?? '').trim().toLowerCase();
  return id in RULES ? id : null;
}

// Where the widget starts before the user picks: the company's country,
// else the country of the system's locale ("de-DE"), else the first region.
export function defaultRegion(country: string | null | undefined, locale: string | null | undefined): string {
  const fromCompany = regionOf(country);
  if (fromCompany) return fromCompany;
  const parts = (locale ?? '').split(/[-_]/);
  for (const part of parts.slice(1)) {
    const fromLocale = /^[A-Za-z]{2}$/.test(part) ? regionOf(part) : null;
    if (fromLocale) return fromLocale;
  }
  return DEFAULT_REGION;
}

export function regionsFrom(asked: unknown, fallback: string = DEFAULT_REGION): string[] {
  const known = Array.isArray(asked) ? asked.filter((x): x is string => typeof x === 'string' && x in RULES) : [];
  return known.length ? [...new Set(known)] : [fallback];
}

// The next `count` holidays on or after `today` in the regions.
export function upcomingHolidays(regions: readonly string[], today: string, count: number): Holiday[] {
  const year = Number(today.slice(0, 4));
  const all = regions.flatMap((r) => [...holidaysOf(r, year), ...holidaysOf(r, year + 1)]);
  return all.filter((h) => h.day >= today).sort((a, b) => a.day.localeCompare(b.day) || a.region.localeCompare(b.region)).slice(0, count);
}
