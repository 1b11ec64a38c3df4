// The engine API client: every named command of the program that the
// interface calls goes through this object, and every failure comes out as
// an EngineApiError. Chip pages get the same object through the host SDK.
// Command names, argument keys and answers are the program's own table
// (commands.gen.ts): a call the program would refuse as malformed does not
// compile.
import { Channel, invokeRaw, listenRaw } from './ipc';
import { AiUnavailableError, toEngineApiError } from './errors';
import type { CommandAnswers, CommandArgs, CommandName } from './commands.gen';

export type { CommandName } from './commands.gen';
export type ArgsOf<N extends CommandName> = CommandArgs[N];
export type AnswerOf<N extends CommandName> = CommandAnswers[N];
// The arguments may be left out when the command requires none.
export type ArgsParam<N extends CommandName> = Record<never, never> extends ArgsOf<N> ? [args?: ArgsOf<N>] : [args: ArgsOf<N>];
export type Op<N extends CommandName> = (...args: ArgsParam<N>) => Promise<AnswerOf<N>>;

export async function call<N extends CommandName>(command: N, args: ArgsOf<N>, headers?: Record<string, string>): Promise<AnswerOf<N>> {
  try {
    return (await invokeRaw(command, args, headers)) as AnswerOf<N>;
  } catch (failure) {
    throw toEngineApiError(failure);
  }
}

// Calls made without the error mapping: their callers read the program's own
// failure values (the update commands answer plain texts).
export function callUnmapped<N extends CommandName>(command: N, ...args: ArgsParam<N>): Promise<AnswerOf<N>> {
  return invokeRaw(command, args[0] ?? {}) as Promise<AnswerOf<N>>;
}

const cmd = <N extends CommandName>(command: N): Op<N> => (...args: ArgsParam<N>) =>
  call(command, (args[0] ?? {}) as ArgsOf<N>);

function group<const T extends Record<string, CommandName>>(table: T): { [K in keyof T]: Op<T[K]> } {
  const out = {} as { [K in keyof T]: Op<T[K]> };
  for (const key of Object.keys(table) as (keyof T)[]) out[key] = cmd(table[key]);
  return out;
}

// Listens to one of the shell's event channels.
export function onChannel(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return Promise.resolve(listenRaw(event, handler));
}

// The commands that report progress through a fresh per-call channel passed
// as `onProgress`.
type ProgressCommand = { [N in CommandName]: ArgsOf<N> extends { onProgress: unknown } ? N : never }[CommandName];
type ProgressArgs<N extends ProgressCommand> = Omit<ArgsOf<N>, 'onProgress'>;
export type ProgressOp<N extends ProgressCommand> = (args: ProgressArgs<N>, onMessage?: (message: unknown) => void) => Promise<AnswerOf<N>>;

async function withProgress<N extends ProgressCommand>(command: N, args: ProgressArgs<N>, onMessage?: (message: unknown) => void): Promise<AnswerOf<N>> {
  const channel = new Channel((m) => onMessage?.(m));
  try {
    return await call(command, { ...args, onProgress: channel } as unknown as ArgsOf<N>);
  } finally {
    channel.close();
  }
}

const progress = <N extends ProgressCommand>(command: N): ProgressOp<N> => (args, onMessage) => withProgress(command, args, onMessage);

function bytesOf(value: unknown): Uint8Array {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  return new Uint8Array();
}

export const api = {
  version: () => callUnmapped('engine_api_version'),
  snapshot: () => callUnmapped('get_snapshot'),
  startupErrors: cmd('get_startup_errors'),
  chipWindowOpen: cmd('chip_window_open'),
  chipFrameKey: cmd('chip_frame_key'),
  hubOpenSurface: cmd('hub_open_surface'),
  settings: group({ get: 'get_settings', update: 'update_settings' }),
  runtime: group({ hostConfig: 'get_host_config' }),
  cloudRt: {
    ...group({ join: 'cloud_rt_join', leave: 'cloud_rt_leave', send: 'cloud_rt_send' }),
    onEvent: (handler: (payload: unknown) => void) => onChannel('cloud-rt', handler),
  },
  cloud: {
    ...group({
      sendCode: 'cloud_send_code', verifyCode: 'cloud_verify_code', session: 'cloud_session', signOut: 'cloud_sign_out',
      rpc: 'cloud_rpc', uploadAsset: 'cloud_upload_asset', assetUrl: 'cloud_asset_url', blobUpload: 'cloud_blob_upload',
      blobDownload: 'cloud_blob_download', flowFileSweep: 'cloud_flow_file_sweep',
      pluginFileSweep: 'cloud_plugin_file_sweep', fileUrl: 'cloud_file_stream_url', fileToDiskCancel: 'cloud_download_cancel',
      uploadCreate: 'cloud_upload_create', uploadOffset: 'cloud_upload_offset', mfaStatus: 'cloud_mfa_status',
      mfaEnroll: 'cloud_mfa_enroll', mfaVerify: 'cloud_mfa_verify', mfaUnenroll: 'cloud_mfa_unenroll',
    }),
    flowFileDownload: async (args: ArgsOf<'cloud_flow_file_download'>) => bytesOf(await call('cloud_flow_file_download', args)),
    pluginFileDownload: async (args: ArgsOf<'cloud_plugin_file_download'>) => bytesOf(await call('cloud_plugin_file_download', args)),
    fileToDisk: (args: ProgressArgs<'cloud_download_to_file'>, onProgress?: (received: number, total: number) => void) =>
      withProgress('cloud_download_to_file', args, (m) => {
        const { received, total } = (m ?? {}) as { received?: number; total?: number };
        onProgress?.(Number(received), Number(total));
      }),
    uploadSmall: (bytes: Uint8Array, p: { orgId: string; bucket: string; pluginId?: string | null }) => {
      const headers: Record<string, string> = { 'x-novra-org': p.orgId, 'x-novra-bucket': p.bucket };
      if (p.pluginId) headers['x-novra-plugin'] = p.pluginId;
      return call('cloud_upload_small', bytes, headers);
    },
    uploadChunk: (bytes: Uint8Array, p: { url: string; offset: number }) =>
      call('cloud_upload_chunk', bytes, { 'x-novra-upload-url': p.url, 'x-novra-upload-offset': String(p.offset) }),
  },
  appUpdatePublish: group({ pickBuild: 'app_update_pick_build', readBuild: 'app_update_read_build' }),
  serverDeploy: {
    ...group({
      targets: 'server_deploy_targets', saveTarget: 'server_deploy_save_target', removeTarget: 'server_deploy_remove_target',
      publicKey: 'server_deploy_public_key', createKey: 'server_deploy_create_key', forgetHost: 'server_deploy_forget_host',
      status: 'server_deploy_status', pickImage: 'server_deploy_pick_image', adopt: 'server_deploy_adopt',
      install: 'server_deploy_install', rollback: 'server_deploy_rollback', hostKey: 'server_deploy_host_key',
      trustHost: 'server_deploy_trust_host',
    }),
    onProgress: (handler: (payload: unknown) => void) => onChannel('server-deploy-progress', handler),
  },
  net: {
    ...group({
      status: 'net_status', setEnabled: 'net_set_enabled', importConf: 'net_import_conf', removeConf: 'net_remove_conf',
      restart: 'net_restart',
    }),
    onStatus: (handler: (payload: unknown) => void) => onChannel('net-status', handler),
  },
  agentMcp: group({
    status: 'agent_mcp_status', setEnabled: 'agent_mcp_set_enabled', connectionJson: 'agent_mcp_connection_json',
    bridgeReply: 'app_bridge_reply', setCloudCompany: 'agent_mcp_set_cloud_company',
  }),
  device: group({ profile: 'get_device_profile', refresh: 'refresh_device_profile' }),
  localData: group({ signOutWipe: 'local_data_sign_out_wipe', removeDevice: 'local_data_remove_device' }),
  dialogs: group({ pickFolder: 'pick_folder', pickFile: 'pick_file', pickFiles: 'pick_files', extractText: 'extract_document_text' }),
  opener: group({ open: 'open_path', reveal: 'reveal_in_dir', dataFolder: 'data_folder' }),
  modules: group({ state: 'get_modules_state', setActive: 'set_active_modules' }),
  plugins: {
    ...group({
      listInstalled: 'plugins_list_installed', getState: 'get_plugins_state', reload: 'plugins_reload',
      install: 'install_plugin', remove: 'remove_plugin', removeSideloaded: 'remove_sideloaded_plugin', call: 'plugin_call',
    }),
    sideload: (bytes: Uint8Array) => call('sideload_plugin', { bytes: Array.from(bytes) }),
  },
  caps: {
    ...group({
      listRoots: 'caps_list_roots', bindRoot: 'caps_bind_root', version: 'caps_version', notifySend: 'caps_notify_send',
      windowOpen: 'caps_window_open', setServerSession: 'set_server_session', setStorageSession: 'set_storage_session',
    }),
    data: group({ get: 'caps_data_get', put: 'caps_data_put', query: 'caps_data_query', del: 'caps_data_del' }),
    knowledge: group({
      publish: 'caps_knowledge_publish', docs: 'caps_knowledge_docs', graph: 'caps_knowledge_graph',
      addFolder: 'caps_knowledge_add_folder', folders: 'caps_knowledge_folders', importFile: 'caps_knowledge_import_file',
      removeDoc: 'caps_knowledge_remove_doc', removeFolder: 'caps_knowledge_remove_folder',
    }),
    opener: group({ open: 'caps_opener_open', reveal: 'caps_opener_reveal' }),
    localfs: group({ pickFolderPack: 'caps_localfs_pick_folder_pack', installArchive: 'caps_localfs_install_archive' }),
    substance: group({
      available: 'caps_substance_available', render: 'caps_substance_render', openInPlayer: 'caps_substance_open_in_player',
      renderAsset: 'caps_substance_render_asset', renderServerFile: 'caps_substance_render_server_file',
      openServerFileInPlayer: 'caps_substance_open_server_file_in_player', describe: 'caps_substance_describe',
      cook: 'caps_substance_cook', cancel: 'caps_substance_cancel', openAssetInPlayer: 'caps_substance_open_asset_in_player',
      openServerFileInDesigner: 'caps_substance_open_server_file_in_designer',
    }),
    media: {
      ...group({ status: 'caps_media_status' }),
      setup: progress('caps_media_setup'),
      convert: progress('caps_media_convert'),
    },
    tools: {
      ...group({
        catalog: 'caps_tools_catalog', runScript: 'caps_tools_run_script', fernhallStatus: 'caps_tools_fernhall_status',
        fernhallSetup: 'caps_tools_fernhall_setup',
      }),
      install: progress('caps_tools_install'),
      installCatalog: progress('caps_tools_install_catalog'),
    },
    secrets: group({ set: 'caps_secrets_set', has: 'caps_secrets_has', list: 'caps_secrets_list', delete: 'caps_secrets_delete' }),
    http: group({ fetch: 'caps_http_fetch', fetchToBlob: 'caps_http_fetch_to_blob' }),
    bookstack: group({ request: 'caps_bookstack_request' }),
    oauth: group({ connect: 'caps_oauth_connect', status: 'caps_oauth_status', disconnect: 'caps_oauth_disconnect' }),
    bridge: group({ connect: 'caps_bridge_connect', send: 'caps_bridge_send', close: 'caps_bridge_close', launch: 'caps_bridge_launch' }),
    mcp: group({ listTools: 'caps_mcp_list_tools', call: 'caps_mcp_call' }),
    schedule: group({ every: 'caps_schedule_every', cancel: 'caps_schedule_cancel', list: 'caps_schedule_list' }),
    webhooks: group({ register: 'caps_webhooks_register', list: 'caps_webhooks_list', revoke: 'caps_webhooks_revoke' }),
    backup: group({ export: 'caps_backup_export', restore: 'caps_backup_restore' }),
    files: group({
      status: 'caps_files_status', addRoot: 'caps_files_add_root', setLibraryRoot: 'caps_files_set_library_root',
      removeRoot: 'caps_files_remove_root', scan: 'caps_files_scan', importFiles: 'caps_files_import_files',
      list: 'caps_files_list_assets', listGrid: 'caps_files_list_grid', getMergedState: 'caps_files_get_merged_state',
      setAssetMeta: 'caps_files_set_asset_meta', setTags: 'caps_files_set_tags', readFile: 'caps_files_read_file',
      filePath: 'caps_files_file_path', getAsset: 'caps_files_get_asset', bakePreview: 'caps_files_bake_preview',
      extractVideoPoster: 'caps_files_extract_video_poster', probeMedia: 'caps_files_probe_media',
      setSlots: 'caps_files_set_slots', updateMaterial: 'caps_files_update_material',
      uploadAssetToServer: 'caps_files_upload_asset_to_server', downloadServerFile: 'caps_files_download_server_file',
      ingestStart: 'caps_ingest_start', ingestList: 'caps_ingest_list', ingestResume: 'caps_ingest_resume',
      ingestCancel: 'caps_ingest_cancel', ingestRetry: 'caps_ingest_retry', ingestAck: 'caps_ingest_ack',
      ingestRemove: 'caps_ingest_remove',
    }),
    // No AI provider is wired into the program: the interface answers for it.
    llm: {
      available: () => Promise.resolve(false),
      generate: (): Promise<never> => Promise.reject(new AiUnavailableError()),
      generateStream: (): Promise<never> => Promise.reject(new AiUnavailableError()),
    },
    bus: group({
      publish: 'caps_bus_publish', subscribe: 'caps_bus_subscribe', unsubscribe: 'caps_bus_unsubscribe',
      request: 'caps_bus_request', offer: 'caps_bus_offer', pull: 'caps_bus_pull',
    }),
  },
};

export type Api = typeof api;

// The shell's own operations, named "plugin:" + family + "|" + command and
// checked against the access table on every call; the shell, not the
// command table, declares them.
export async function shellOperation<T = unknown>(family: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await invokeRaw(`plugin:${family}|${command}`, args)) as T;
  } catch (failure) {
    throw toEngineApiError(failure);
  }
}
