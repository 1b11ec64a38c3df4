// The capability operations shared by all chips: each one that acts for a
// chip takes the chip's id first, and the program's capability gate decides
// by that id.
import { api } from '../../engine/api';
import { bridge } from '../../engine/ipc';
import { cloudSession } from '../../session/cloud_session';
import { currentMode } from '../../server/mode';
import { fileServer } from '../../server/file_server';
import { server as teamServer, type ServerClient } from '../../server/team_client';
import { roomsFor } from '../../server/cloud_rooms';
import { usageMeter } from '../../usage/usage_service';
import { appBridge } from '../../engine/app_bridge';
import { onChipSchedule, subscribeBus } from './fan_out';
import { notify } from './notify';
import { useStore } from './data_store';
import { storageOps } from './storage_status';
import { useAnswer } from './use_answer';
import { emitWindowEvent } from '../../shell/window_events';
import { openCore } from '../../shell/open_core';
import { roleRecord } from '../../server/identity';
import { mfaCaps } from './mfa_caps';
import { PLUGIN_SCHEME_BASE } from '../chip_scheme';
import { askStepUp } from './step_up';
import type { FrameSchemeAccess } from '../../chip_frame/frame_messages';
import { stepUpAsker } from './ports';
import { animStampLabel, makeUseReview, NORM_VERSION, pinNumbers, REVIEW_FEATURES, reviewItems, rootOf, useDraft, viewLabels } from './review';
import { company } from './company';

type AnyOp = (...args: never[]) => Promise<unknown>;
type ArgsOfOp<F> = F extends (...args: infer P) => unknown ? NonNullable<P[0]> : never;
type AnswerOfOp<F> = F extends (...args: never[]) => Promise<infer R> ? R : never;
type ProgressOfOp<F> = F extends (args: never, onMessage: infer L) => unknown ? L : never;

// A chip's arguments to an engine operation: the operation's own, less the
// chip id, which the SDK adds.
export type ChipArgs<F> = Omit<ArgsOfOp<F>, 'pluginId'>;
export type ChipOp<F> = Record<never, never> extends ChipArgs<F>
  ? (chipId: string, args?: ChipArgs<F>) => Promise<AnswerOfOp<F>>
  : (chipId: string, args: ChipArgs<F>) => Promise<AnswerOfOp<F>>;
type ChipProgressOp<F> = (chipId: string, args: ChipArgs<F>, onProgress?: ProgressOfOp<F>) => Promise<AnswerOfOp<F>>;
type ForChip<G> = { [K in keyof G]: ChipOp<G[K]> };

// The engine operation with the chip named in its arguments.
function chipOp<F extends AnyOp>(op: F): ChipOp<F> {
  const run = (chipId: string, args: object = {}) => (op as unknown as (a: object) => Promise<AnswerOfOp<F>>)({ ...args, pluginId: chipId });
  return run as ChipOp<F>;
}

function chipProgressOp<F extends AnyOp>(op: F): ChipProgressOp<F> {
  const run = (chipId: string, args: object, onProgress?: (m: unknown) => void) =>
    (op as unknown as (a: object, l?: (m: unknown) => void) => Promise<AnswerOfOp<F>>)({ ...args, pluginId: chipId }, onProgress);
  return run as ChipProgressOp<F>;
}

// (chipId, args) => the engine operation with the chip named in its arguments.
function forChip<G extends Record<string, AnyOp>>(group: G): ForChip<G> {
  const out = {} as ForChip<G>;
  for (const key of Object.keys(group) as (keyof G)[]) out[key] = chipOp(group[key]);
  return out;
}

function pick<G extends Record<string, unknown>, K extends keyof G>(group: G, keys: readonly K[]): Pick<G, K> {
  const out = {} as Pick<G, K>;
  for (const k of keys) out[k] = group[k];
  return out;
}

// In a chip frame: where the host page reaches the chip scheme, and the key
// the program knows this frame's requests for its chip's bound files by.
let frameAccess: FrameSchemeAccess | null = null;
export function setFrameSchemeAccess(access: FrameSchemeAccess | null): void {
  frameAccess = access;
}
const pluginBase = (): string => frameAccess?.base ?? PLUGIN_SCHEME_BASE;

function fsUrl(chipId: string, alias: string, rel: string): string {
  const path = [chipId, alias, ...rel.split('/')].map(encodeURIComponent).join('/');
  const key = frameAccess?.fileKey;
  return `${pluginBase()}/__fs__/${path}${key ? `?frame=${encodeURIComponent(key)}` : ''}`;
}

const FILE_OPS = ['status', 'addRoot', 'setLibraryRoot', 'removeRoot', 'scan', 'importFiles', 'list', 'listGrid',
  'getMergedState', 'setAssetMeta', 'setTags', 'readFile', 'filePath', 'getAsset', 'bakePreview', 'setSlots',
  'updateMaterial', 'probeMedia'] as const;
const INGEST_OPS = ['ingestStart', 'ingestList', 'ingestResume', 'ingestCancel', 'ingestRetry', 'ingestAck', 'ingestRemove'] as const;

type FilesEngine = typeof api.caps.files;
type IngestOps = { [K in (typeof INGEST_OPS)[number]]: ChipOp<FilesEngine[K]> | undefined };

// What the capability operations take from the page that builds them: the
// team-server client (a chip frame's relays its calls to the host page), the
// active cloud company, and whether the ingest operations are offered.
export interface CapsEnv {
  server: ServerClient;
  cloudOrg: () => string | null;
  ingestOffered: () => boolean;
}

export const pageCapsEnv: CapsEnv = {
  get server() {
    return teamServer;
  },
  cloudOrg: () => (currentMode() === 'cloud' ? cloudSession.state.get().activeOrgId : null),
  ingestOffered: () => currentMode() !== 'cloud' || fileServer.session() !== null,
};

function filesOps(env: CapsEnv) {
  const engine = api.caps.files;
  const activeCloudOrg = env.cloudOrg;
  const files = {
    ...forChip(pick(engine, FILE_OPS)),
    uploadAssetToServer: (chipId: string, args: Omit<ChipArgs<FilesEngine['uploadAssetToServer']>, 'cloudOrg'>) =>
      engine.uploadAssetToServer({ ...args, pluginId: chipId, cloudOrg: activeCloudOrg() }),
    downloadServerFile: (chipId: string, args: Omit<ChipArgs<FilesEngine['downloadServerFile']>, 'cloudOrg'>) =>
      engine.downloadServerFile({ ...args, pluginId: chipId, cloudOrg: activeCloudOrg() }),
    onFileDrop,
  } as ForChip<Pick<FilesEngine, (typeof FILE_OPS)[number]>> & IngestOps & {
    uploadAssetToServer: (chipId: string, args: Omit<ChipArgs<FilesEngine['uploadAssetToServer']>, 'cloudOrg'>) => ReturnType<FilesEngine['uploadAssetToServer']>;
    downloadServerFile: (chipId: string, args: Omit<ChipArgs<FilesEngine['downloadServerFile']>, 'cloudOrg'>) => ReturnType<FilesEngine['downloadServerFile']>;
    onFileDrop: typeof onFileDrop;
  };
  for (const op of INGEST_OPS) {
    const run = chipOp(engine[op]);
    Object.defineProperty(files, op, {
      enumerable: true,
      get: () => (env.ingestOffered() ? run : undefined),
    });
  }
  return files;
}

const DRAG_DROP_EVENT = 'drag-drop';
const dropListeners = new Set<(paths: string[]) => void>();
let dropSubscribed = false;
function onFileDrop(listener: (paths: string[]) => void): () => void {
  dropListeners.add(listener);
  if (!dropSubscribed && bridge()) {
    try {
      // The web view's drag-and-drop channel; only drops with paths count.
      bridge()!.listen(DRAG_DROP_EVENT, (m) => {
        const drop = m.payload as { type?: unknown; paths?: unknown } | null;
        const paths = drop && drop.type === 'drop' ? drop.paths : null;
        if (!Array.isArray(paths) || paths.length === 0) return;
        for (const l of Array.from(dropListeners)) l(paths.filter((p): p is string => typeof p === 'string'));
      });
      dropSubscribed = true;
    } catch {
      dropSubscribed = false;
    }
  }
  return () => dropListeners.delete(listener);
}

export function buildCaps(env: CapsEnv = pageCapsEnv) {
  const c = api.caps;
  const server = env.server;
  return {
    blobUrl: (blobId: string) => `${pluginBase()}/blob/${blobId}`,
    fsUrl,
    fileUrl: (path: string) => {
      const b = bridge();
      const encoded = encodeURIComponent(path);
      return b?.schemeUrl ? b.schemeUrl('asset', encoded) : `asset://localhost/${encoded}`;
    },
    listRoots: chipOp(c.listRoots),
    bindRoot: chipOp(c.bindRoot),
    pickFolder: (...args: Parameters<typeof api.dialogs.pickFolder>) => api.dialogs.pickFolder(...args),
    pickFile: (...args: Parameters<typeof api.dialogs.pickFile>) => api.dialogs.pickFile(...args),
    pickFiles: (...args: Parameters<typeof api.dialogs.pickFiles>) => api.dialogs.pickFiles(...args),
    extractText: (...args: Parameters<typeof api.dialogs.extractText>) => api.dialogs.extractText(...args),
    version: (ns: string): Promise<unknown> => {
      if (ns === 'domain') return Promise.resolve(2);
      if (ns === 'mfa') return Promise.resolve(1);
      return c.version({ ns });
    },
    mcpExport: {
      register: (chipId: string, name: string, handler: (args: unknown) => unknown) => appBridge().register(chipId, name, handler),
      readState: (chipId: string, reader: (key: string | null) => unknown) => appBridge().readState(chipId, reader),
    },
    notify,
    // The request is the command's `req`, read by the program as it stands.
    window: { open: (chipId: string, request: unknown = null) => c.windowOpen({ pluginId: chipId, req: request }) },
    data: { ...forChip(c.data), useStore },
    knowledge: forChip(c.knowledge),
    opener: forChip(c.opener),
    localfs: forChip(c.localfs),
    substance: forChip(c.substance),
    media: {
      status: chipOp(c.media.status),
      setup: chipProgressOp(c.media.setup),
      convert: chipProgressOp(c.media.convert),
    },
    tools: {
      ...forChip(pick(c.tools, ['catalog', 'runScript', 'fernhallStatus', 'fernhallSetup', 'install'])),
      installCatalog: chipProgressOp(c.tools.installCatalog),
    },
    secrets: forChip(c.secrets),
    http: forChip(c.http),
    bookstack: forChip(c.bookstack),
    oauth: forChip(c.oauth),
    bridge: forChip(c.bridge),
    mcp: forChip(c.mcp),
    schedule: {
      ...forChip(c.schedule),
      on: (chipId: string, listener: (e: unknown) => void) => onChipSchedule(chipId, listener),
    },
    webhooks: forChip(c.webhooks),
    backup: forChip(c.backup),
    files: filesOps(env),
    serverData: {
      list: server.pluginData.list, get: server.pluginData.get, put: server.pluginData.put, delete: server.pluginData.delete,
      revision: server.pluginData.revision, postFacts: server.pluginMetrics.postFacts,
      adminMetrics: server.pluginMetrics.adminMetrics,
      setAcl: server.pluginDataAdmin.setAcl, adminStats: server.pluginDataAdmin.adminStats,
    },
    serverFiles: {
      upload: server.pluginFiles.upload, download: server.pluginFiles.download, remove: server.pluginFiles.remove,
      setAcl: server.pluginFiles.setAcl, list: server.pluginFiles.list,
      versions: server.pluginFiles.versions, restore: server.pluginFiles.restore, setAclSpec: server.pluginFiles.setAclSpec,
      getConfig: server.pluginFiles.getConfig, setConfig: server.pluginFiles.setConfig,
    },
    realtime: {
      join: (room: string) => roomsFor(room).join(room),
      leave: (room: string) => roomsFor(room).leave(room),
      send: (room: string, data: unknown) => roomsFor(room).send(room, data),
      typing: (room: string, typing: boolean) => roomsFor(room).typing(room, typing),
      presence: (room: string) => roomsFor(room).presence(room),
      on: (room: string, listener: (e: unknown) => void) => roomsFor(room).on(room, listener),
    },
    storage: storageOps,
    usage: { count: (chipId: string, name: string, amount = 1) => usageMeter.add(chipId, name, amount) },
    llm: c.llm,
    bus: {
      ...forChip(pick(c.bus, ['publish', 'request', 'offer', 'pull'])),
      subscribe: (chipId: string, topic: string, listener: (e: unknown) => void) => subscribeBus(chipId, topic, listener),
    },
    directory: { list: server.directory.list, teams: server.directory.teams, useDirectory: () => useAnswer(server.directory.list) },
    workspaces: { ...server.workspaces, useWorkspaces: () => useAnswer(server.workspaces.list) },
    refs: {
      ...server.refs,
      useRefsForDoc: (plugin: string, collection: string, id: string) =>
        useAnswer(() => server.refs.forDoc(plugin, collection, id), `${plugin}\u0000${collection}\u0000${id}`),
      open: (ref: { plugin?: unknown; route?: unknown }) => {
        if (typeof ref?.plugin === 'string') emitWindowEvent('novra:open-chip-plugin', { pluginId: ref.plugin });
      },
    },
    company,
    review: {
      useReview: makeUseReview(() => server.vault), NORM_VERSION, pinNumbers, useDraft, reviewItems, viewLabels, rootOf,
      animStampLabel, features: [...REVIEW_FEATURES],
    },
    mfa: mfaCaps({
      verify: server.mfa.verify, status: server.mfa.status, summary: () => roleRecord().mfa,
      ask: (ask) => (stepUpAsker() ?? askStepUp)(ask),
      // The person's own sign-in lives with their profile.
      openSecurity: () => {
        openCore('profile', 'security');
        return true;
      },
    }),
    flow: { call: server.flow.call, upload: server.flow.upload, download: server.flow.download },
    domain: { call: server.domain.call },
  };
}
