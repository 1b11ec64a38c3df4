// The background photo behind the workspace: the company's choice, one of
// its backgrounds, the picture the interface carries, or none.
export interface CompanyBackground {
  id: string;
  path: string;
  label: string;
}

export interface CompanyAppearance {
  backgrounds: CompanyBackground[];
  light: string | null;
  dark: string | null;
  normal_light: string | null;
  normal_dark: string | null;
  light_until: number | null;
  dark_until: number | null;
  revision: number;
  company: { mode: string; light: string | null; dark: string | null; revision: number } | null;
}

export type PhotoChoice = 'default' | 'lamp' | 'none' | `bg:${string}`;

export function readPhotoChoice(stored: string | null): PhotoChoice {
  if (stored === 'lamp' || stored === 'none' || stored === 'default') return stored;
  if (stored !== null && /^bg:[A-Za-z0-9-]{1,64}$/.test(stored)) return stored as PhotoChoice;
  return 'default';
}

const isHex6 = (v: unknown): v is string => typeof v === 'string' && /^#[0-9a-f]{6}$/i.test(v);
const text = (v: unknown) => (typeof v === 'string' && v !== '' ? v : null);
const time = (v: unknown) => {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(n) ? n : null;
};

// The cached or fetched answer of the company's appearance, read leniently:
// what is not there counts as not set.
export function readCompanyAppearance(raw: unknown): CompanyAppearance | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  const backgrounds = Array.isArray(r.backgrounds) ? r.backgrounds.flatMap((b) => {
    const e = b as Record<string, unknown> | null;
    if (!e || typeof e.id !== 'string' || !/^[A-Za-z0-9-]{1,64}$/.test(e.id) || typeof e.path !== 'string') return [];
    return [{ id: e.id, path: e.path, label: typeof e.label === 'string' ? e.label : e.id }];
  }) : [];
  const c = r.company as Record<string, unknown> | null | undefined;
  return {
    backgrounds, light: text(r.light), dark: text(r.dark), normal_light: text(r.normal_light), normal_dark: text(r.normal_dark),
    light_until: time(r.light_until), dark_until: time(r.dark_until), revision: Number(r.revision) || 0,
    company: c && typeof c === 'object'
      ? { mode: String(c.mode ?? ''), light: text(c.light), dark: text(c.dark), revision: Number(c.revision) || 0 } : null,
  };
}

export interface PhotoLayer {
  kind: 'colour' | 'photo';
  light: string;
  dark: string;
}

const url = (address: string) => `url("${address.replace(/["\\]/g, '\\$&')}")`;
const plain = (colour: string) => `linear-gradient(${colour}, ${colour})`;

// What a choice shows, for both themes, at a time: null for none.
export function photoLayer(choice: PhotoChoice, company: CompanyAppearance | null, lamp: string, now: number): PhotoLayer | null {
  if (choice === 'none') return null;
  if (choice === 'lamp') return { kind: 'photo', light: url(lamp), dark: url(lamp) };
  if (choice.startsWith('bg:')) {
    const bg = company?.backgrounds.find((b) => `bg:${b.id}` === choice);
    if (bg) return { kind: 'photo', light: url(bg.path), dark: url(bg.path) };
  }
  const c = company?.company;
  if (c && c.mode === 'colour' && isHex6(c.light) && isHex6(c.dark)) return { kind: 'colour', light: plain(c.light), dark: plain(c.dark) };
  const pick = (seasonal: string | null, until: number | null, normal: string | null) =>
    (seasonal && (until === null || now < until) ? seasonal : normal) ?? lamp;
  return {
    kind: 'photo',
    light: url(pick(company?.light ?? null, company?.light_until ?? null, company?.normal_light ?? null)),
    dark: url(pick(company?.dark ?? null, company?.dark_until ?? null, company?.normal_dark ?? null)),
  };
}

// The next end of a seasonal picture still to come, for the re-apply timer.
export function nextSeasonEnd(company: CompanyAppearance | null, now: number): number | null {
  const ends = [company?.light_until, company?.dark_until].filter((t): t is number => typeof t === 'number' && t > now);
  return ends.length ? Math.min(...ends) : null;
}
