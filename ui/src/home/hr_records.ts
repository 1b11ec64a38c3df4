// The HR chip's records as Home's widgets read them: people and their
// status for the day, leave and WFH requests, balances and announcements
// with their acknowledgements. Each record is a chip-data document of the
// chip "hr"; anything malformed is left out.
import type { LayoutDoc } from './layout_store';

export const HR_CHIP = 'hr';
export const HR_COLLECTIONS = ['employees', 'leaveRequests', 'wfhRequests', 'balances', 'announcements', 'announcementAcks'] as const;
export type HrCollection = (typeof HR_COLLECTIONS)[number];

export type Status = 'in' | 'remote' | 'wfh' | 'away' | 'late';
export const STATUSES: readonly Status[] = ['in', 'remote', 'wfh', 'away', 'late'];
export const STATUS_LABELS: Record<Status, string> = { in: 'In', remote: 'Remote', wfh: 'WFH', away: 'Away', late: 'Late' };

export interface Person {
  username: string;
  name: string;
  team: string | null;
}

export interface Employee extends Person {
  docId: string;
  // The record as stored, so that a change keeps the fields Home does not read.
  raw: Record<string, unknown>;
  status: Status | null;
  statusDay: string | null;
  lateUntil: number | null;
}

export interface Request {
  id: string;
  kind: 'leave' | 'wfh';
  username: string;
  type: string;
  from: string;
  to: string;
  state: 'pending' | 'approved' | 'declined' | 'cancelled';
}

export interface Balance {
  username: string;
  type: string;
  total: number;
  used: number;
  year: number | null;
}

export interface Announcement {
  id: string;
  title: string;
  body: string;
  author: string | null;
  postedAt: number;
  needsAck: boolean;
}

const rec = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' && !Array.isArray(v) ? v as Record<string, unknown> : {});
const str = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v.trim() : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const DAY = /^\d{4}-\d{2}-\d{2}$/;
const day = (v: unknown): string | null => (typeof v === 'string' && DAY.test(v) ? v : null);

export const dayKey = (d: Date): string =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

export function readDirectory(answer: unknown): Person[] {
  const r = rec(answer);
  const list = Array.isArray(answer) ? answer : Array.isArray(r.people) ? r.people : Array.isArray(r.items) ? r.items : [];
  return list.flatMap((x) => {
    const p = rec(x);
    const username = str(p.username) ?? str(p.handle) ?? str(p.id);
    if (!username) return [];
    return [{ username, name: str(p.displayName) ?? str(p.display_name) ?? str(p.name) ?? username, team: str(p.team) }];
  });
}

export function readEmployees(docs: readonly LayoutDoc[]): Employee[] {
  return docs.flatMap((d) => {
    const b = rec(d.body);
    const username = str(b.username);
    if (!username) return [];
    const status = STATUSES.find((s) => s === b.status) ?? null;
    return [{ docId: d.id, raw: b, username, name: str(b.name) ?? username, team: str(b.team), status, statusDay: day(b.statusDay), lateUntil: num(b.lateUntil) }];
  });
}

const STATES = ['pending', 'approved', 'declined', 'cancelled'] as const;
export function readRequests(docs: readonly LayoutDoc[], kind: 'leave' | 'wfh'): Request[] {
  return docs.flatMap((d) => {
    const b = rec(d.body);
    const username = str(b.username);
    const from = day(b.from) ?? day(b.date);
    const to = day(b.to) ?? from;
    if (!username || !from || !to || to < from) return [];
    const state = STATES.find((s) => s === b.status) ?? 'pending';
    return [{ id: d.id, kind, username, type: str(b.type) ?? (kind === 'wfh' ? 'WFH' : 'Leave'), from, to, state }];
  });
}

export function readBalances(docs: readonly LayoutDoc[]): Balance[] {
  return docs.flatMap((d) => {
    const b = rec(d.body);
    const username = str(b.username);
    const total = num(b.total);
    if (!username || total === null) return [];
    return [{ username, type: str(b.type) ?? 'Annual', total, used: num(b.used) ?? 0, year: num(b.year) }];
  });
}

export function readAnnouncements(docs: readonly LayoutDoc[]): Announcement[] {
  return docs.flatMap((d) => {
    const b = rec(d.body);
    const title = str(b.title);
    if (!title) return [];
    return [{ id: d.id, title, body: typeof b.body === 'string' ? b.body : '', author: str(b.author), postedAt: num(b.postedAt) ?? d.updatedAt,
      needsAck: b.needsAck === true }];
  });
}

// Acknowledgements as "announcement id|user name".
export function readAcks(docs: readonly LayoutDoc[]): Set<string> {
  const out = new Set<string>();
  for (const d of docs) {
    const b = rec(d.body);
    const a = str(b.announcementId);
    const u = str(b.username);
    if (a && u) out.add(`${a}|${u}`);
  }
  return out;
}

// An answer's revision: the newest change among its documents.
export const revisionOf = (docs: readonly LayoutDoc[]): number => docs.reduce((m, d) => Math.max(m, d.updatedAt), 0);

const covers = (r: Request, d: string) => r.from <= d && d <= r.to;

// Today's status of one person: an approved leave makes them away, an
// approved WFH day WFH; else a status they set today, late while a late
// note runs; else in.
export function statusOf(e: Person & Partial<Employee>, requests: readonly Request[], today: string, now: number): Status {
  const mine = requests.filter((r) => r.username === e.username && r.state === 'approved' && covers(r, today));
  if (mine.some((r) => r.kind === 'leave')) return 'away';
  if (mine.some((r) => r.kind === 'wfh')) return 'wfh';
  if (e.lateUntil && now < e.lateUntil + 5 * 60_000 && e.statusDay === today) return 'late';
  if (e.status && e.status !== 'late' && e.statusDay === today) return e.status;
  return 'in';
}

export function whosIn(people: readonly (Person & Partial<Employee>)[], requests: readonly Request[], today: string, now: number, team: string | null):
  Record<Status, Person[]> {
  const groups: Record<Status, Person[]> = { in: [], remote: [], wfh: [], away: [], late: [] };
  for (const p of people) {
    if (team && p.team !== team) continue;
    groups[statusOf(p, requests, today, now)].push(p);
  }
  for (const s of STATUSES) groups[s].sort((a, b) => a.name.localeCompare(b.name));
  return groups;
}

// Employees first, then directory entries without an HR record.
export function roster(employees: readonly Employee[], directory: readonly Person[]): (Person & Partial<Employee>)[] {
  const seen = new Set(employees.map((e) => e.username));
  return [...employees, ...directory.filter((p) => !seen.has(p.username))];
}

export const teamsOf = (people: readonly Person[]): string[] =>
  [...new Set(people.flatMap((p) => (p.team ? [p.team] : [])))].sort((a, b) => a.localeCompare(b));

export function myBalances(balances: readonly Balance[], user: string, year: number): Balance[] {
  return balances.filter((b) => b.username === user && (b.year === null || b.year === year));
}

export function upcomingLeave(requests: readonly Request[], user: string, today: string): Request[] {
  return requests.filter((r) => r.username === user && r.to >= today && (r.state === 'pending' || r.state === 'approved'))
    .sort((a, b) => a.from.localeCompare(b.from));
}

export interface Approver {
  user: string;
  hr: boolean;
  teams: readonly string[];
}

// Requests waiting for this user's decision: HR managers decide everyone's,
// team leads those of their teams; nobody decides their own.
export function waitingFor(requests: readonly Request[], people: readonly Person[], a: Approver): Request[] {
  const teamOf = new Map(people.map((p) => [p.username, p.team]));
  return requests.filter((r) => r.state === 'pending' && r.username !== a.user
    && (a.hr || a.teams.includes(teamOf.get(r.username) ?? '')))
    .sort((x, y) => x.from.localeCompare(y.from));
}

// Announcements: those waiting for this user's acknowledgement first, then the newest.
export function announcementOrder(list: readonly Announcement[], acks: ReadonlySet<string>, user: string): (Announcement & { pending: boolean })[] {
  return list.map((a) => ({ ...a, pending: a.needsAck && !acks.has(`${a.id}|${user}`) }))
    .sort((x, y) => Number(y.pending) - Number(x.pending) || y.postedAt - x.postedAt);
}

// Who is away or WFH on each day from `start` for `days` days.
export function calendarDays(requests: readonly Request[], start: Date, days: number): { day: string; away: Request[] }[] {
  const out: { day: string; away: Request[] }[] = [];
  for (let i = 0; i < days; i++) {
    const d = dayKey(new Date(start.getFullYear(), start.getMonth(), start.getDate() + i));
    out.push({ day: d, away: requests.filter((r) => r.state === 'approved' && covers(r, d)) });
  }
  return out;
}

export const ackDocId = (announcementId: string, user: string) =>
  `${announcementId}.${user}`.replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 100);

// The changes the quick actions make to the user's own HR record.
export function withStatus(e: Employee, status: Exclude<Status, 'late'>, today: string): Record<string, unknown> {
  return { ...e.raw, status, statusDay: today, lateUntil: null };
}

export function withLateNote(e: Employee, until: number | null, today: string): Record<string, unknown> {
  return until === null ? { ...e.raw, status: null, lateUntil: null } : { ...e.raw, status: 'late', statusDay: today, lateUntil: until };
}

// "HH:MM" today as a time; null for anything else.
export function timeToday(text: string, now: Date): number | null {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  if (!m || Number(m[1]) > 23 || Number(m[2]) > 59) return null;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate(), Number(m[1]), Number(m[2])).getTime();
}

export function leaveRequestId(user: string, random: () => number = Math.random): string {
  const base = user.replace(/[^A-Za-z0-9._-]/g, '_').slice(0, 80) || 'me';
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `${base}.${tail}`;
}

// A request's dates, checked: both days, the end not before the start, not in the past.
export function leaveDatesError(from: string, to: string, today: string): string | null {
  if (!DAY.test(from) || !DAY.test(to)) return 'Choose the first and the last day.';
  if (to < from) return 'The last day comes before the first.';
  if (from < today) return 'Time off can’t start in the past.';
  return null;
}
