// The capability operations shared by all chips: each one that acts for a
// chip takes the chip's id first, and the program's capability gate decides
// by that id.
import { api, type Args } from '../../engine/api';
import { bridge } from '../../engine/ipc';
import { cloudSession } from '../../session/cloud_session';
import { currentMode } from '../../server/mode';
import { fileServer } from '../../server/file_server';
import { server } from '../../server/team_client';
import { roomsFor } from '../../server/cloud_rooms';
import { usageMeter } from '../../usage/usage_service';
import { appBridge } from '../../engine/app_bridge';
import { onChipSchedule, subscribeBus } from './fan_out';
import { notify } from './notify';
import { useStore } from './data_store';
import { storageOps } from './storage_status';
import { useAnswer } from './use_answer';

type EngineOp = (args?: Args) => Promise<unknown>;

// (chipId, args) => the engine operation with the chip named in its arguments.
function forChip<K extends string>(group: Record<K, EngineOp>): Record<K, (chipId: string, args?: Args) => Promise<unknown>> {
  const out = {} as Record<K, (chipId: string, args?: Args) => Promise<unknown>>;
  for (const key of Object.keys(group) as K[]) out[key] = (chipId, args = {}) => group[key]({ ...args, pluginId: chipId });
  return out;
}

function pick<K extends string>(group: Record<string, EngineOp>, keys: readonly K[]): Record<K, EngineOp> {
  const out = {} as Record<K, EngineOp>;
  for (const k of keys) out[k] = group[k]!;
  return out;
}

const pluginBase = (): string => {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  if (/windows/i.test(ua)) return 'http://novra-plugin.localhost';
  return 'novra-plugin://localhost';
};

const FILE_OPS = ['status', 'addRoot', 'setLibraryRoot', 'removeRoot', 'scan', 'importFiles', 'list', 'listGrid',
  'getMergedState', 'setAssetMeta', 'setTags', 'readFile', 'filePath', 'getAsset', 'bakePreview', 'setSlots',
  'updateMaterial', 'probeMedia'] as const;
const INGEST_OPS = ['ingestStart', 'ingestList', 'ingestResume', 'ingestCancel', 'ingestRetry', 'ingestAck', 'ingestRemove'] as const;

function filesOps() {
  const engine = api.caps.files as unknown as Record<string, EngineOp>;
  const files: Record<string, unknown> = {
    ...forChip(pick(engine, FILE_OPS)),
    uploadAssetToServer: (chipId: string, args: Args = {}) => engine.uploadAssetToServer!({ ...args, pluginId: chipId, orgId: activeCloudOrg() }),
    downloadServerFile: (chipId: string, args: Args = {}) => engine.downloadServerFile!({ ...args, pluginId: chipId, orgId: activeCloudOrg() }),
    onFileDrop,
  };
  for (const op of INGEST_OPS) {
    Object.defineProperty(files, op, {
      enumerable: true,
      get: () => (currentMode() !== 'cloud' || fileServer.session() !== null
        ? (chipId: string, args: Args = {}) => engine[op]!({ ...args, pluginId: chipId })
        : undefined),
    });
  }
  return files;
}

function activeCloudOrg(): string | null {
  return currentMode() === 'cloud' ? cloudSession.state.get().activeOrgId : null;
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

export function buildCaps() {
  const c = api.caps;
  return {
    blobUrl: (blobId: string) => `${pluginBase()}/blob/${blobId}`,
    fsUrl: (chipId: string, alias: string, rel: string) =>
      `${pluginBase()}/__fs__/${encodeURIComponent(chipId)}/${encodeURIComponent(alias)}/${rel.split('/').map(encodeURIComponent).join('/')}`,
    fileUrl: (path: string) => {
      const b = bridge() as unknown as { schemeUrl?: (s: string, p: string) => string } | null;
      const encoded = encodeURIComponent(path);
      return b?.schemeUrl ? b.schemeUrl('asset', encoded) : `asset://localhost/${encoded}`;
    },
    listRoots: (chipId: string, args: Args = {}) => c.listRoots({ ...args, pluginId: chipId }),
    bindRoot: (chipId: string, args: Args = {}) => c.bindRoot({ ...args, pluginId: chipId }),
    pickFolder: (args?: Args) => api.dialogs.pickFolder(args),
    pickFile: (args?: Args) => api.dialogs.pickFile(args),
    pickFiles: (args?: Args) => api.dialogs.pickFiles(args),
    extractText: (args?: Args) => api.dialogs.extractText(args),
    version: (namespace: string) => {
      if (namespace === 'domain') return Promise.resolve(2);
      if (namespace === 'mfa') return Promise.resolve(1);
      return c.version({ namespace });
    },
    mcpExport: {
      register: (chipId: string, name: string, handler: (args: unknown) => unknown) => appBridge().register(chipId, name, handler),
      readState: (chipId: string, reader: (key: string | null) => unknown) => appBridge().readState(chipId, reader),
    },
    notify,
    window: { open: (chipId: string, request: Args = {}) => c.windowOpen({ ...request, pluginId: chipId }) },
    data: { ...forChip(c.data), useStore },
    knowledge: forChip(c.knowledge),
    opener: forChip(c.opener),
    localfs: forChip(c.localfs),
    substance: forChip(c.substance),
    media: {
      status: (chipId: string, args: Args = {}) => c.media.status({ ...args, pluginId: chipId }),
      setup: (chipId: string, args: Args = {}, onProgress?: (m: unknown) => void) => c.media.setup({ ...args, pluginId: chipId }, onProgress),
      convert: (chipId: string, args: Args = {}, onProgress?: (m: unknown) => void) => c.media.convert({ ...args, pluginId: chipId }, onProgress),
    },
    tools: {
      ...forChip(pick(c.tools as unknown as Record<string, EngineOp>, ['catalog', 'runScript', 'fernhallStatus', 'fernhallSetup'])),
      install: (chipId: string, args: Args = {}, onProgress?: (m: unknown) => void) => c.tools.install({ ...args, pluginId: chipId }, onProgress),
      installCatalog: (chipId: string, args: Args = {}, onProgress?: (m: unknown) => void) =>
        c.tools.installCatalog({ ...args, pluginId: chipId }, onProgress),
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
    files: filesOps(),
    serverData: {
      list: server.pluginData.list, get: server.pluginData.get, put: server.pluginData.put, delete: server.pluginData.delete,
      revision: server.pluginData.revision, postFacts: server.pluginMetrics.postFacts,
      adminMetrics: server.pluginMetrics.adminMetrics,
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
      ...forChip(pick(c.bus as unknown as Record<string, EngineOp>, ['publish', 'request', 'offer', 'pull'])),
      subscribe: (chipId: string, topic: string, listener: (e: unknown) => void) => subscribeBus(chipId, topic, listener),
    },
    directory: { list: server.directory.list, teams: server.directory.teams, useDirectory: () => useAnswer(server.directory.list) },
    workspaces: { ...server.workspaces, useWorkspaces: () => useAnswer(server.workspaces.list) },
    refs: {
      ...server.refs,
      useRefsForDoc: (plugin: string, collection: string, id: string) =>
        useAnswer(() => server.refs.forDoc(plugin, collection, id), `${plugin}\u0000${collection}\u0000${id}`),
      open: (ref: { plugin?: unknown; route?: unknown }) => {
        if (typeof ref?.plugin === 'string') window.dispatchEvent(new CustomEvent('novra:open-chip-plugin', { detail: { pluginId: ref.plugin } }));
      },
    },
    company: {
      letterhead: () => Promise.resolve(null),
      openLetterheadSettings: () => {
        window.dispatchEvent(new CustomEvent('novra:open-profile', { detail: 'organisation/details' }));
        return true;
      },
    },
    flow: { call: server.flow.call, download: server.flow.download },
    domain: { call: server.domain.call },
  };
}
