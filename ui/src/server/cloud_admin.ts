// The administration operations of the team-server client in cloud mode:
// teams, roles, categories, ranks, skills, chip access, private records,
// security and server settings, answered by the company's database
// functions, with fixed answers where the cloud keeps no such thing and the
// cloud's refusal where it cannot do it at all.
import { cloudClient } from '../cloud/cloud_client';
import { viaCloud } from './cloud_errors';
import { cloudPeople } from './cloud_people';
import { answering, refusing } from './cloud_refusals';
import { cloudContracts } from './cloud_contracts';

type Row = Record<string, unknown>;
const call = <T = unknown>(name: string, args: Row = {}) => viaCloud(() => cloudClient.companyCall<T>(name, args));
const rowsOf = (answer: unknown): Row[] => (Array.isArray(answer) ? answer.filter((r): r is Row => !!r && typeof r === 'object') : []);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export interface ChipAccess {
  level: string;
  teamIds: string[];
  subTeamIds: string[];
  usernames: string[];
  functionRoles: string[];
}

const GRANT_KINDS: [keyof Omit<ChipAccess, 'level'>, string][] = [
  ['teamIds', 'team'], ['subTeamIds', 'subteam'], ['usernames', 'user'], ['functionRoles', 'function'],
];

// One chip's access as the team server reports it, from its entry of the
// company's chip list.
export function chipAccessOf(entry: Row): ChipAccess {
  const grants = rowsOf(entry.grants);
  const refs = (kind: string) => grants.filter((g) => g.kind === kind && typeof g.ref === 'string').map((g) => g.ref as string);
  const access: ChipAccess = {
    level: typeof entry.accessLevel === 'string' && entry.accessLevel !== '' ? entry.accessLevel : 'everyone',
    teamIds: [], subTeamIds: [], usernames: [], functionRoles: [],
  };
  for (const [key, kind] of GRANT_KINDS) access[key] = refs(kind);
  return access;
}

// The grants of an access, teams first, then sub-teams, users and roles.
export function grantsOf(access: Partial<ChipAccess>): { kind: string; ref: string }[] {
  return GRANT_KINDS.flatMap(([key, kind]) => texts(access[key]).map((ref) => ({ kind, ref })));
}

const chipIdOf = (entry: Row): unknown => entry.id ?? entry.chip ?? entry.chip_id;

export const EMPTY_MIGRATION_REPORT = { ranAt: 0, version: 0, items: [], seniority: [] };
export const CLOUD_SERVER_SETTINGS = { approvedEmailDomain: '', leaseDays: 30, storageCapacityTb: 0 };

export const cloudAdmin = {
  updateTalent: cloudPeople.adminUpdate,
  teams: {
    list: () => call('admin_list_teams'),
    create: (team: { name: string; description?: string }) =>
      call('create_team', { p_name: team.name, p_description: team.description ?? null, p_sub: false }),
    update: (id: string, patch: Row) => call('update_team', { p_id: id, p_patch: patch }),
    remove: (id: string) => call('delete_team', { p_id: id }),
    attachSub: (team: string, sub: string) => call('attach_sub_team', { p_team: team, p_sub: sub }),
    detachSub: (team: string, sub: string) => call('detach_sub_team', { p_team: team, p_sub: sub }),
  },
  roles: {
    functions: () => call('list_functions'),
    setFunctions: (handle: string, functions: string[]) => call('set_functions', { p_handle: handle, p_functions: functions }),
    // Leads of teams and of sub-teams are set alike.
    setTeamLead: (id: string, handle: string | null) => call('set_team_lead', { p_id: id, p_handle: handle }),
    migrationReport: answering(() => structuredClone(EMPTY_MIGRATION_REPORT)),
    resetMfa: refusing('resetMfa'),
  },
  categories: {
    list: () => call('list_categories'),
    create: (c: { name: string; kind?: string | null }) => call('create_category', { p_name: c.name, p_kind: c.kind ?? null }),
    update: (id: string, c: { name: string; kind?: string | null }) =>
      call('update_category', { p_id: id, p_name: c.name, p_kind: c.kind ?? null }),
    remove: (id: string) => call('delete_category', { p_id: id }),
    defaults: () => call('add_default_categories'),
  },
  ranks: {
    list: () => call('list_ranks'),
    create: (r: { name: string; color?: string | null }) => call('create_rank', { p_name: r.name, p_color: r.color ?? null }),
    update: (id: string, patch: Row) => call('update_rank', { p_id: id, p_patch: patch }),
    reorder: (ids: string[]) => call('reorder_ranks', { p_ids: ids }),
    remove: (id: string) => call('delete_rank', { p_id: id }),
  },
  skillCategories: {
    list: () => call('list_skill_categories'),
    create: (c: { label: string; color?: string | null }) => call('create_skill_category', { p_label: c.label, p_color: c.color ?? null }),
    update: (id: string, patch: Row) => call('update_skill_category', { p_id: id, p_patch: patch }),
    remove: (id: string) => call('delete_skill_category', { p_id: id }),
  },
  tags: {
    list: () => call('list_tags'),
    create: (t: { label: string; category?: string | null }) => call('create_tag', { p_label: t.label, p_category: t.category ?? null }),
    remove: (id: string) => call('delete_tag', { p_id: id }),
  },
  skills: {
    // One person's skills: the company's list, kept to that person.
    list: async (handle: string) => rowsOf(await call('list_all_skills')).filter((s) => s.username === handle),
    all: () => call('list_all_skills'),
    add: (handle: string, tag: string, category: string | null = null) =>
      call('set_person_skill', { p_handle: handle, p_tag: tag, p_category: category }),
    setTier: (handle: string, tag: string, tier: unknown) => call('set_person_skill_tier', { p_handle: handle, p_tag: tag, p_tier: tier }),
    remove: (handle: string, tag: string) => call('remove_person_skill', { p_handle: handle, p_tag: tag }),
  },
  plugins: {
    access: {
      get: async (chip: string): Promise<ChipAccess> => {
        const entry = rowsOf(await call('admin_list_chips')).find((e) => chipIdOf(e) === chip);
        if (!entry) return viaCloud(() => Promise.reject(new Error(`pg:P0002: no chip ${chip} in this company`)));
        return chipAccessOf(entry);
      },
      put: async (chip: string, access: Partial<ChipAccess>) => {
        await call('admin_set_chip', { p_chip: chip, p_patch: { accessLevel: access.level ?? 'everyone' } });
        return call('admin_set_chip_grants', { p_chip: chip, p_grants: grantsOf(access) });
      },
    },
  },
  vault: {
    read: async (handle: string) => {
      const record = await call<Row | null>('read_person_private', { p_handle: handle });
      return { emergencyContacts: [], ...(record && typeof record === 'object' ? record : {}), username: handle };
    },
    // The cloud keeps no ledger of who read a private record.
    ledger: { list: answering(() => []), append: answering(() => undefined) },
  },
  security: {
    controls: { get: answering(() => ({})), put: refusing('securityControlsPut') },
  },
  contracts: cloudContracts,
};

// Settings of a company's own server, which a cloud company has none of.
export const cloudServerSettings = {
  get: answering(() => ({ ...CLOUD_SERVER_SETTINGS })),
  put: refusing('adminPutSettings'),
};
