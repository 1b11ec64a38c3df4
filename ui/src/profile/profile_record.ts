// The signed-in user's record on the company server, as /v1/me answers it,
// and the rules of what the profile page may change in it.

export interface ProfileRecord {
  id: string;
  username: string;
  displayName: string;
  email: string | null;
  title: string | null;
  phone: string | null;
  team: string | null;
  roles: string[];
  skills: string[];
}

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);

const texts = (v: unknown): string[] =>
  Array.isArray(v) ? v.flatMap((x) => { const t = text(x); return t === null ? [] : [t]; }) : [];

// Missing or odd fields read as empty; a record without any name is named
// by its id.
export function profileRecordOf(answer: unknown): ProfileRecord | null {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return null;
  const a = answer as Record<string, unknown>;
  const id = text(a.id) ?? text(a.username);
  if (id === null) return null;
  const username = text(a.username) ?? id;
  const roles = texts(a.roles);
  const role = text(a.role);
  if (role !== null && !roles.includes(role)) roles.unshift(role);
  return {
    id,
    username,
    displayName: text(a.displayName) ?? text(a.name) ?? username,
    email: text(a.email),
    title: text(a.title),
    phone: text(a.phone),
    team: text(a.team),
    roles,
    skills: normaliseSkills(texts(a.skills)),
  };
}

export const MAX_SKILLS = 50;
export const MAX_SKILL_LENGTH = 40;

// Trimmed, without case-blind repeats, in the order first given.
export function normaliseSkills(skills: readonly string[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const s of skills) {
    const t = s.trim().replace(/\s+/g, ' ');
    if (t === '' || seen.has(t.toLocaleLowerCase())) continue;
    seen.add(t.toLocaleLowerCase());
    out.push(t);
  }
  return out;
}

// Why a skill cannot be added, or null when it can.
export function skillRefusal(current: readonly string[], skill: string): string | null {
  const t = skill.trim().replace(/\s+/g, ' ');
  if (t === '') return 'Type a skill first.';
  if (t.length > MAX_SKILL_LENGTH) return `A skill is at most ${MAX_SKILL_LENGTH} characters.`;
  if (current.some((s) => s.toLocaleLowerCase() === t.toLocaleLowerCase())) return `“${t}” is already listed.`;
  if (current.length >= MAX_SKILLS) return `At most ${MAX_SKILLS} skills can be listed.`;
  return null;
}

export interface ProfileDetails {
  displayName: string;
  title: string;
  phone: string;
}

// Why the details cannot be saved, or null when they can.
export function detailsRefusal(d: ProfileDetails): string | null {
  if (d.displayName.trim() === '') return 'Your name cannot be empty.';
  if (d.displayName.trim().length > 80) return 'Your name is at most 80 characters.';
  if (d.title.trim().length > 80) return 'The job title is at most 80 characters.';
  if (d.phone.trim() !== '' && !/^[+0-9 ()-]{3,32}$/.test(d.phone.trim())) return 'The phone number may hold digits, spaces, + ( ) and - only.';
  return null;
}

// What PUT /v1/profiles/me is sent: only the fields that changed.
export function profileChanges(before: ProfileRecord, details: ProfileDetails, skills: readonly string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const name = details.displayName.trim();
  if (name !== before.displayName) out.displayName = name;
  const title = details.title.trim() || null;
  if (title !== before.title) out.title = title;
  const phone = details.phone.trim() || null;
  if (phone !== before.phone) out.phone = phone;
  const next = normaliseSkills(skills);
  if (next.join('\n') !== before.skills.join('\n')) out.skills = next;
  return out;
}

// Today's presence of the user in the company directory, when listed.
export function presenceOf(directory: unknown, username: string): string | null {
  if (!Array.isArray(directory)) return null;
  for (const entry of directory) {
    if (!entry || typeof entry !== 'object') continue;
    const e = entry as Record<string, unknown>;
    if (text(e.username) !== username && text(e.id) !== username) continue;
    return text(e.status) ?? text(e.presence);
  }
  return null;
}
