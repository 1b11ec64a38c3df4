// Where layouts are kept: the user's own in the chip data of "_core"
// (collection "homeLayout", private) with a copy in local storage, the
// company's starting layout in "homeDefault" (team-wide).
import { ServerHttpError } from '../session/team_server';
import { server } from '../server/team_client';
import { readKey, writeKey } from '../storage/local_store';
import { layoutDocId, readLayout, type Layout } from './layout';

export const CORE_CHIP = '_core';
export const OWN_COLLECTION = 'homeLayout';
export const DEFAULT_COLLECTION = 'homeDefault';
export const LOCAL_PREFIX = 'novra.home.layout.';

export interface LayoutDoc {
  id: string;
  owner: string | null;
  updatedAt: number;
  body: unknown;
}

export interface ChipDataClient {
  list(chip: string, collection: string): Promise<LayoutDoc[]>;
  put(chip: string, collection: string, id: string, body: unknown, acl: { mode: 'private' | 'team' }): Promise<void>;
}

function readDoc(raw: unknown): LayoutDoc | null {
  const r = raw as Record<string, unknown> | null;
  if (!r || typeof r.id !== 'string') return null;
  const at = typeof r.updatedAt === 'number' ? r.updatedAt : Date.parse(String(r.updatedAt ?? ''));
  return { id: r.id, owner: typeof r.owner === 'string' ? r.owner : null, updatedAt: Number.isFinite(at) ? at : 0, body: r.body };
}

// The chip data of the team-server client, as the signed-in user: on the
// team server, or in the cloud while a cloud company is active.
export const teamServerData: ChipDataClient = {
  async list(chip, collection) {
    const answer = await server.pluginData.list(chip, collection);
    const list = Array.isArray(answer) ? answer : Array.isArray((answer as { docs?: unknown })?.docs) ? (answer as { docs: unknown[] }).docs : [];
    return list.flatMap((d) => readDoc(d) ?? []);
  },
  async put(chip, collection, id, body, acl) {
    await server.pluginData.put(chip, collection, id, body, acl);
  },
};

const newestFirst = (a: LayoutDoc, b: LayoutDoc) => b.updatedAt - a.updatedAt || (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);
const layoutIn = (d: LayoutDoc) => readLayout((d.body as { layout?: unknown } | null)?.layout);

// The user's own: the newest document they own.
export function ownDocument(docs: readonly LayoutDoc[], user: string): LayoutDoc | null {
  return [...docs].filter((d) => d.owner === user).sort(newestFirst)[0] ?? null;
}

export function ownLayout(docs: readonly LayoutDoc[], user: string): Layout | null {
  const d = ownDocument(docs, user);
  return d ? layoutIn(d) : null;
}

// The company's starting layout: the newest valid one an administrator wrote.
export function companyDefault(docs: readonly LayoutDoc[], admins: ReadonlySet<string>): Layout | null {
  for (const d of [...docs].sort(newestFirst)) {
    if (d.owner === null || !admins.has(d.owner)) continue;
    const l = layoutIn(d);
    if (l) return l;
  }
  return null;
}

// The local copy: undefined when there is none, null when the user has no
// layout of their own.
export function readLocalLayout(user: string): Layout | null | undefined {
  const text = readKey(LOCAL_PREFIX + user);
  if (text === null) return undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed === null ? null : readLayout(parsed) ?? undefined;
  } catch {
    return undefined;
  }
}

const randomSuffix = () => Array.from({ length: 6 }, () => Math.floor(Math.random() * 36).toString(36)).join('');

// Writes the user's layout: the local copy first, then the document (the
// existing one's id, else one made from the user id; a refused new id is
// tried once more with a random suffix). Answers the id written.
export async function saveOwnLayout(client: ChipDataClient, user: string, layout: Layout | null, existingId: string | null,
  now = Date.now()): Promise<string> {
  writeKey(LOCAL_PREFIX + user, JSON.stringify(layout));
  const body = { layout, savedAt: now };
  const id = existingId ?? layoutDocId(user);
  try {
    await client.put(CORE_CHIP, OWN_COLLECTION, id, body, { mode: 'private' });
    return id;
  } catch (e) {
    if (existingId !== null || !(e instanceof ServerHttpError) || e.status !== 403) throw e;
    const retry = `${id}.${randomSuffix()}`;
    await client.put(CORE_CHIP, OWN_COLLECTION, retry, body, { mode: 'private' });
    return retry;
  }
}

export async function saveCompanyDefault(client: ChipDataClient, user: string, layout: Layout, now = Date.now()): Promise<void> {
  await client.put(CORE_CHIP, DEFAULT_COLLECTION, layoutDocId(user), { layout, savedAt: now }, { mode: 'team' });
}
