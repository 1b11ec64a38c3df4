// The cloud's company-setup functions, called for the company being set up
// (each passes `p_org` itself: the company in setup need not be the active
// one yet), with what the setup screen checks before it asks.
import { api } from '../engine/api';
import { EngineApiError } from '../engine/errors';
import { cloudClient, type RpcArgs } from './cloud_client';

export type SetupStepId = 'welcome' | 'company' | 'about' | 'teams' | 'chips' | 'domain' | 'details' | 'invite';

export interface SetupRecord {
  step: string | null;          // the last step saved
  done: string[];               // the steps saved so far, skipped or not
  completed: boolean;
}

export interface CompanyBasics {
  name: string;
  sector: string;
  sectorOther: string;
  size: string;
  studioType: string;
  logoPath: string | null;
}

export interface TeamRow { name: string; description: string }
export interface InviteRow { email: string; role: InviteRole }
export type InviteRole = 'member' | 'admin' | 'guest';
export type JoinPolicy = 'invite_only' | 'request' | 'auto';

export interface CompanyProfile {
  legalName: string;
  registrationNumber: string;
  vatNumber: string;
  address: string;
  country: string;
}

export const SECTORS = ['animation', 'architecture', 'design', 'film', 'games', 'music', 'photography', 'other'] as const;
export const SIZES = ['1', '2-10', '11-50', '51-200', '201+'] as const;
export const STUDIO_TYPES = ['studio', 'agency', 'freelance', 'in_house', 'school'] as const;
export const LEGAL_FORMS = ['sole_trader', 'partnership', 'limited', 'public_limited', 'cooperative', 'nonprofit', 'other'] as const;
export const MAX_TEAMS = 30;
export const MAX_INVITES = 50;

const bad = (message: string) => new EngineApiError('invalidInput', message);
const trimmed = (s: string) => s.trim().replace(/\s+/g, ' ');

// Why the company's basics cannot be saved, or null.
export function basicsProblem(b: CompanyBasics): string | null {
  const name = trimmed(b.name);
  if (name === '') return 'Give your company a name.';
  if (name.length > 80) return 'The company name is at most 80 characters.';
  if (!(SECTORS as readonly string[]).includes(b.sector)) return 'Choose a sector.';
  if (b.sector === 'other' && trimmed(b.sectorOther) === '') return 'Say which sector you work in.';
  if (b.size !== '' && !(SIZES as readonly string[]).includes(b.size)) return 'Choose the size of your company.';
  if (b.studioType !== '' && !(STUDIO_TYPES as readonly string[]).includes(b.studioType)) return 'Choose what kind of company it is.';
  return null;
}

// Team names: trimmed, without empty rows or case-blind repeats.
export function teamsProblem(rows: readonly TeamRow[]): string | null {
  const names = rows.map((r) => trimmed(r.name)).filter((n) => n !== '');
  if (names.length > MAX_TEAMS) return `At most ${MAX_TEAMS} teams can be added here.`;
  const seen = new Set<string>();
  for (const n of names) {
    if (n.length > 60) return `“${n.slice(0, 20)}…” is longer than 60 characters.`;
    if (seen.has(n.toLocaleLowerCase())) return `“${n}” is listed twice.`;
    seen.add(n.toLocaleLowerCase());
  }
  return null;
}

const DOMAIN = /^(?=.{4,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}$/;
const PUBLIC_MAIL = ['gmail.com', 'googlemail.com', 'outlook.com', 'hotmail.com', 'yahoo.com', 'icloud.com', 'proton.me', 'protonmail.com'];

export function normaliseDomain(domain: string): string {
  return domain.trim().toLowerCase().replace(/^@/, '').replace(/\.$/, '');
}

export function domainProblem(domain: string): string | null {
  const d = normaliseDomain(domain);
  if (d === '') return 'Type your company’s e-mail domain, such as studio.example.';
  if (!DOMAIN.test(d)) return `“${d}” is not an e-mail domain.`;
  if (PUBLIC_MAIL.includes(d)) return `${d} is a public mail service: anyone could join. Use your company’s own domain.`;
  return null;
}

const EMAIL = /^[^\s@]+@([a-z0-9-]+\.)+[a-z]{2,63}$/i;

// The rows worth sending (blank e-mails dropped), or why they cannot go.
export function invitesProblem(rows: readonly InviteRow[]): string | null {
  const filled = rows.filter((r) => r.email.trim() !== '');
  if (filled.length > MAX_INVITES) return `Invite at most ${MAX_INVITES} people at a time.`;
  const seen = new Set<string>();
  for (const r of filled) {
    const e = r.email.trim().toLowerCase();
    if (!EMAIL.test(e)) return `“${r.email.trim()}” is not an e-mail address.`;
    if (seen.has(e)) return `${e} is listed twice.`;
    seen.add(e);
  }
  return null;
}

export function profileProblem(p: CompanyProfile, legalForm: string, legalFormOther: string): string | null {
  if (legalForm !== '' && !(LEGAL_FORMS as readonly string[]).includes(legalForm)) return 'Choose a legal form.';
  if (legalForm === 'other' && trimmed(legalFormOther) === '') return 'Say which legal form your company has.';
  if (p.country.trim() !== '' && !/^[A-Za-z]{2}$/.test(p.country.trim())) return 'Give the country as its two-letter code, such as DE or GB.';
  if (p.legalName.trim().length > 160) return 'The legal name is at most 160 characters.';
  return null;
}

const COLOUR = /^#[0-9a-f]{6}$/i;
export function colourProblem(light: string, dark: string): string | null {
  if (!COLOUR.test(light) || !COLOUR.test(dark)) return 'A company colour is “#” and six hexadecimal digits.';
  return null;
}

// What the owner reads of a refusal: the cloud's own sentence, without the
// database code in front of it.
export function refusalText(message: string): string {
  const m = /^pg:[0-9A-Z]{5}: (.+)$/s.exec(message);
  if (!m) return message;
  const text = m[1]!;
  return text.charAt(0).toUpperCase() + text.slice(1) + (/[.!?]$/.test(text) ? '' : '.');
}

function setupRecordOf(answer: unknown): SetupRecord {
  const a = answer && typeof answer === 'object' ? (answer as Record<string, unknown>) : {};
  const done = Array.isArray(a.done) ? a.done.filter((s): s is string => typeof s === 'string') : [];
  return { step: typeof a.step === 'string' ? a.step : null, done, completed: a.completed === true };
}

// The calls, each checked first; a refused check fails before any call.
export class CompanySetupCalls {
  private readonly orgId: string;
  private readonly call: (name: string, args: RpcArgs) => Promise<unknown>;

  constructor(orgId: string, call: (name: string, args: RpcArgs) => Promise<unknown> = (n, a) => cloudClient.rpc(n, a)) {
    this.orgId = orgId;
    this.call = call;
  }

  private rpc(name: string, args: RpcArgs = {}): Promise<unknown> {
    return this.call(name, { p_org: this.orgId, ...args });
  }

  async getSetup(): Promise<SetupRecord> {
    return setupRecordOf(await this.rpc('get_setup'));
  }

  saveStep(step: SetupStepId, skipped: boolean): Promise<unknown> {
    return this.rpc('save_setup_step', { p_step: step, p_skipped: skipped });
  }

  complete(): Promise<unknown> {
    return this.rpc('complete_setup');
  }

  updateCompany(b: CompanyBasics): Promise<unknown> {
    const problem = basicsProblem(b);
    if (problem) return Promise.reject(bad(problem));
    return this.rpc('update_company', {
      p_name: trimmed(b.name),
      p_logo_path: b.logoPath,
      p_sector: b.sector,
      p_sector_other: b.sector === 'other' ? trimmed(b.sectorOther) : null,
      p_size: b.size || null,
      p_studio_type: b.studioType || null,
    });
  }

  // The picture goes to the company's images first; its stored path
  // becomes the logo.
  async uploadLogo(dataUrl: string): Promise<string> {
    if (!/^data:image\/(png|jpeg|webp|svg\+xml);base64,/.test(dataUrl)) throw bad('The logo must be a PNG, JPEG, WebP or SVG picture.');
    const path = String(await api.cloud.uploadAsset({ orgId: this.orgId, kind: 'logo', dataUrl }));
    await this.rpc('admin_set_company_logo', { p_path: path });
    return path;
  }

  setBackground(light: string, dark: string): Promise<unknown> {
    const problem = colourProblem(light, dark);
    if (problem) return Promise.reject(bad(problem));
    return this.rpc('admin_set_company_background', { p_mode: 'colour', p_light: light.toLowerCase(), p_dark: dark.toLowerCase() });
  }

  updateMyProfile(displayName: string, jobTitle: string): Promise<unknown> {
    const name = trimmed(displayName);
    if (name === '') return Promise.reject(bad('Tell your team what to call you.'));
    if (name.length > 80 || trimmed(jobTitle).length > 80) return Promise.reject(bad('Names and titles are at most 80 characters.'));
    return this.rpc('update_my_profile', { p_display_name: name, p_job_title: trimmed(jobTitle) || null, p_photo_path: null });
  }

  upsertTeams(rows: readonly TeamRow[]): Promise<unknown> {
    const problem = teamsProblem(rows);
    if (problem) return Promise.reject(bad(problem));
    const teams = rows.filter((r) => trimmed(r.name) !== '')
      .map((r) => ({ name: trimmed(r.name), description: trimmed(r.description) || null }));
    return this.rpc('upsert_teams', { p_teams: teams });
  }

  // The chips the company can hand out, as the cloud lists them.
  async listChips(): Promise<{ id: string; label: string }[]> {
    const answer = await this.rpc('admin_list_chips');
    const rows = Array.isArray(answer) ? answer : [];
    const out: { id: string; label: string }[] = [];
    for (const r of rows) {
      if (!r || typeof r !== 'object') continue;
      const o = r as Record<string, unknown>;
      const id = typeof o.id === 'string' ? o.id : typeof o.chip === 'string' ? o.chip : null;
      if (id === null || out.some((c) => c.id === id)) continue;
      const label = [o.label, o.name].find((v): v is string => typeof v === 'string' && v.trim() !== '') ?? id;
      out.push({ id, label });
    }
    return out;
  }

  setChips(ids: readonly string[]): Promise<unknown> {
    return this.rpc('set_org_chips', { p_chips: [...new Set(ids)] });
  }

  addDomain(domain: string, policy: JoinPolicy): Promise<unknown> {
    const problem = domainProblem(domain);
    if (problem) return Promise.reject(bad(problem));
    return this.rpc('add_domain', { p_domain: normaliseDomain(domain), p_join_policy: policy });
  }

  async getProfile(): Promise<{ profile: Record<string, unknown>; version: number }> {
    const a = await this.rpc('get_company_profile');
    const r = a && typeof a === 'object' ? (a as Record<string, unknown>) : {};
    const profile = r.profile && typeof r.profile === 'object' ? (r.profile as Record<string, unknown>) : {};
    return { profile, version: typeof r.version === 'number' ? r.version : 0 };
  }

  async saveDetails(p: CompanyProfile, legalForm: string, legalFormOther: string, version: number): Promise<number> {
    const problem = profileProblem(p, legalForm, legalFormOther);
    if (problem) throw bad(problem);
    if (legalForm !== '') {
      await this.rpc('set_company_legal_form', {
        p_legal_form: legalForm, p_legal_form_other: legalForm === 'other' ? trimmed(legalFormOther) : null,
      });
    }
    const profile = {
      legal_name: trimmed(p.legalName) || null,
      registration_number: p.registrationNumber.trim() || null,
      vat_number: p.vatNumber.trim() || null,
      address: p.address.trim() || null,
      country: p.country.trim().toUpperCase() || null,
    };
    const answer = await this.rpc('save_company_profile', { p_profile: profile, p_version: version });
    const next = answer && typeof answer === 'object' ? (answer as Record<string, unknown>).version : undefined;
    return typeof next === 'number' ? next : version + 1;
  }

  createInvites(rows: readonly InviteRow[]): Promise<unknown> {
    const problem = invitesProblem(rows);
    if (problem) return Promise.reject(bad(problem));
    const filled = rows.filter((r) => r.email.trim() !== '').map((r) => ({ email: r.email.trim().toLowerCase(), role: r.role }));
    return this.rpc('create_invites', { p_rows: filled });
  }
}

// Where a setup resumes: the reopened step when one is asked for, else the
// first step after the last one saved (the welcome when none was).
export function resumeIndex(steps: readonly string[], record: SetupRecord, reopen: string | null): number {
  if (reopen !== null) return Math.max(0, steps.indexOf(reopen));
  if (record.step === null) return 0;
  const at = steps.indexOf(record.step);
  return at < 0 ? 0 : Math.min(at + 1, steps.length - 1);
}
