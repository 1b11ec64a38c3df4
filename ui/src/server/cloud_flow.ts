// The flow chip's API in cloud mode, carried by "flow_http": people in its
// answers get their pictures, deletes that can leave stored files behind
// start a sweep of the company's unreferenced flow files, and uploads put
// the bytes in the "flow-files" bucket between a probe and a register.
import { api } from '../engine/api';
import { cloudClient } from '../cloud/cloud_client';
import { companyImages, isCompanyImagePath } from '../cloud/company_images';
import { buildEnvelope } from '../cloud/envelope';
import { isEnvelopeReply } from '../cloud/retry';
import { uploadToBucket } from '../cloud/uploads';
import { cloudSession } from '../session/cloud_session';
import { fromEnvelope, viaCloud } from './cloud_errors';
import { withPhotoUrls } from './cloud_people';
import { checkPath } from './path_rule';

type Row = Record<string, unknown>;
const PREFIX = '/v1/flow';

const pathOnly = (path: string) => path.split(/[?#]/, 1)[0] ?? '';

// Answers that list people: their own record, members, principals, users,
// people, and the followers or watchers of an item.
export function isPeoplePath(path: string): boolean {
  const p = pathOnly(path);
  return /^(?:\/v1\/flow)?(?:\/me|\/(?:members|principals|users|people)(?:\/.*)?)$/.test(p)
    || /\/(?:followers|principals|members|watchers)(?:\/|$)/.test(p);
}

// Deletes after which stored files may no longer be referenced.
export function isSweepPath(path: string): boolean {
  return /^(?:\/v1\/flow)?\/(?:doc-files|attachments|pages|docs|trash|tasks|nodes)(?:\/|$)/.test(pathOnly(path));
}

const flowHttp = (method: string, path: string, body?: unknown, headers?: Record<string, string>) =>
  cloudClient.companyCall('flow_http', { ...buildEnvelope(method, path, body, headers, PREFIX) });

const DIRECTORY_LIFE_MS = 2 * 60_000;
const WALK_DEPTH = 6;

// Person id (and the person part of a company image path) to picture
// address, from the company directory, kept for two minutes.
export class AvatarDirectory {
  private held: { at: number; map: Promise<Map<string, string>> } | null = null;
  constructor(private readonly list: () => Promise<unknown>, private readonly now: () => number = Date.now) {}

  map(): Promise<Map<string, string>> {
    if (this.held && this.now() - this.held.at < DIRECTORY_LIFE_MS) return this.held.map;
    const map = this.list().then((people) => {
      const out = new Map<string, string>();
      for (const p of Array.isArray(people) ? people : []) {
        if (!p || typeof p !== 'object') continue;
        const { id, avatarUrl, photoPath } = p as Row;
        if (typeof avatarUrl !== 'string' || avatarUrl === '') continue;
        if (typeof id === 'string' && id !== '') out.set(id.toLowerCase(), avatarUrl);
        if (isCompanyImagePath(photoPath)) out.set(photoPath.split('/')[2]!.toLowerCase(), avatarUrl);
      }
      return out;
    });
    this.held = { at: this.now(), map };
    map.catch(() => { if (this.held?.map === map) this.held = null; });
    return map;
  }
}

export const avatarDirectory = new AvatarDirectory(async () =>
  withPhotoUrls(await cloudClient.companyCall('list_directory'), 'avatarUrl'));

// The body with pictures filled in: a company image `avatar` becomes its
// address (or goes when it has none); a record without one takes the
// directory's picture of its person.
export async function fillAvatars(body: unknown, directory: Map<string, string>,
  urlFor: (path: string) => Promise<string | null>): Promise<unknown> {
  const copy = structuredClone(body);
  const seen = new Set<object>();
  const walk = async (node: unknown, depth: number): Promise<void> => {
    if (!node || typeof node !== 'object' || depth > WALK_DEPTH || seen.has(node)) return;
    seen.add(node);
    if (Array.isArray(node)) {
      for (const item of node) await walk(item, depth + 1);
      return;
    }
    const o = node as Row;
    if ('avatar' in o) {
      if (isCompanyImagePath(o.avatar)) {
        const url = await urlFor(o.avatar);
        if (url) o.avatar = url;
        else delete o.avatar;
      }
    } else {
      const key = o.kind === 'user' ? o.id : o.username;
      const url = typeof key === 'string' ? directory.get(key.toLowerCase()) : undefined;
      if (url) o.avatar = url;
    }
    for (const value of Object.values(o)) await walk(value, depth + 1);
  };
  await walk(copy, 0);
  return copy;
}

const SWEEP_DELAY_MS = 1500;

// One sweep 1.5 s after a delete; deletes within that time join it.
export class FlowSweep {
  private timer: ReturnType<typeof setTimeout> | null = null;
  constructor(private readonly run: () => Promise<void>) {}

  schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run().catch(() => {});
    }, SWEEP_DELAY_MS);
  }
}

export const flowSweep = new FlowSweep(async () => {
  const orgId = cloudSession.state.get().activeOrgId;
  const reply = await flowHttp('POST', '/_files/gc');
  if (!orgId || !isEnvelopeReply(reply) || reply.status !== 200) return;
  const paths = (reply.body as { paths?: unknown } | null)?.paths;
  const texts = Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [];
  if (texts.length > 0) await api.cloud.flowFileSweep({ orgId, paths: texts });
});

export const cloudFlow = {
  call: (method: string, path: string, body?: unknown, headers?: Record<string, string>) => viaCloud(async () => {
    const m = method.toUpperCase();
    let reply = await flowHttp(m, path, body, headers);
    if (m === 'GET' && isEnvelopeReply(reply) && reply.status === 200 && isPeoplePath(path)) {
      try {
        reply = { ...reply, body: await fillAvatars(reply.body, await avatarDirectory.map(), (p) => companyImages.urlFor(p)) };
      } catch {
        // The pictures are a nicety: the answer goes out as it came.
      }
    }
    if (m === 'DELETE' && isEnvelopeReply(reply) && reply.status >= 200 && reply.status < 300 && isSweepPath(path)) flowSweep.schedule();
    return fromEnvelope(reply);
  }),
  upload: (path: string, data: Uint8Array, name: string, mime?: string | null) => viaCloud(async () => {
    checkPath(path, '/v1/flow/', 'caps.flow');
    const orgId = cloudSession.state.get().activeOrgId;
    if (!orgId) throw new Error('cloud:not_signed_in: no Novra Cloud company is active');
    const size = data.byteLength;
    const type = mime || null;
    const probe = await flowHttp('POST', path, { upload: { size, name, mime: type, probe: true } });
    if (!isEnvelopeReply(probe) || probe.status !== 200) return fromEnvelope(probe);
    const stored = await uploadToBucket({ orgId, bucket: 'flow-files', bytes: data });
    return fromEnvelope(await flowHttp('POST', path, { upload: { size, name, mime: type, sha256: stored.sha256 } }));
  }),
};
