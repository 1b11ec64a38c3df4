// The program's command table, written by `novra --command-types` from the
// same registrations the program runs; do not edit. After a change to a
// command's definition: build/app/novra --command-types > ui/src/engine/commands.gen.ts

export type JsonRecord = Record<string, unknown>;
// A per-call channel as it is sent: {"__novraChannel": <id>}.
export interface ChannelArg {
  toJSON(): { __novraChannel: number };
}

export type ArgKindKey = 'text' | 'bool' | 'number' | 'texts' | 'records' | 'bytes' | 'object' | 'json' | 'channel';
export type AnswersKey = 'value' | 'bytes' | 'restartOnSuccess' | 'restart';
export interface ArgRow {
  readonly key: string;
  readonly kind: ArgKindKey;
  readonly optional: boolean;
  readonly nullIsValue: boolean;
}
export interface CommandRow {
  readonly args: readonly ArgRow[];
  readonly rawBody: boolean;
  readonly headers: readonly string[];
  readonly answers: AnswersKey;
}

// Each command's arguments: raw-body commands take the bytes themselves.
export interface CommandArgs {
  agent_mcp_connection_json: Record<string, never>;
  agent_mcp_set_cloud_company: { orgId?: string | null; name?: string | null; role?: string | null; };
  agent_mcp_set_enabled: { enabled: boolean; };
  agent_mcp_status: Record<string, never>;
  app_bridge_reply: { requestId: string; ok?: unknown | null; error?: string | null; };
  app_update_check: { serverUrl?: string | null; };
  app_update_download: Record<string, never>;
  app_update_install_restart: Record<string, never>;
  app_update_pick_build: { target: string; };
  app_update_read_build: { target: string; };
  caps_backup_export: { pluginId: string; };
  caps_backup_restore: { pluginId: string; blobId: string; };
  caps_bind_root: { pluginId: string; alias: string; path: string; };
  caps_bookstack_request: { pluginId: string; req: unknown; };
  caps_bridge_close: { pluginId: string; sessionId: string; };
  caps_bridge_connect: { pluginId: string; target: unknown; };
  caps_bridge_launch: { pluginId: string; name: string; };
  caps_bridge_send: { pluginId: string; sessionId: string; data: unknown; };
  caps_bus_offer: { pluginId: string; datasetId: string; blobId: string; meta: unknown; };
  caps_bus_publish: { pluginId: string; topic: string; payload: unknown; };
  caps_bus_pull: { pluginId: string; source: string; datasetId: string; };
  caps_bus_request: { pluginId: string; target: string; method: string; payload: unknown; };
  caps_bus_subscribe: { pluginId: string; topic: string; };
  caps_bus_unsubscribe: { pluginId: string; topic: string; };
  caps_data_del: { pluginId: string; collection: string; id: string; };
  caps_data_get: { pluginId: string; collection: string; id: string; };
  caps_data_put: { pluginId: string; collection: string; id: string; body: unknown; };
  caps_data_query: { pluginId: string; collection: string; };
  caps_files_add_root: { pluginId: string; path: string; };
  caps_files_bake_preview: { pluginId: string; id: string; pngBase64: string; stats?: JsonRecord | null; };
  caps_files_download_server_file: { pluginId: string; coll: string; fileId: string; opts?: JsonRecord | null; cloudOrg?: string | null; };
  caps_files_extract_video_poster: { pluginId: string; assetId: string; };
  caps_files_file_path: { pluginId: string; id: string; };
  caps_files_get_asset: { pluginId: string; id: string; };
  caps_files_get_merged_state: { pluginId: string; id: string; };
  caps_files_import_files: { pluginId: string; paths: readonly string[]; separate?: boolean | null; };
  caps_files_list_assets: { pluginId: string; query: JsonRecord; };
  caps_files_list_grid: { pluginId: string; query: JsonRecord; };
  caps_files_probe_media: { pluginId: string; assetId: string; };
  caps_files_read_file: { pluginId: string; id: string; };
  caps_files_remove_root: { pluginId: string; id: string; };
  caps_files_scan: { pluginId: string; rootId?: string | null; mode?: string | null; action?: string | null; };
  caps_files_set_asset_meta: { pluginId: string; id: string; favorite?: boolean | null; rating?: number | null; description?: string | null; };
  caps_files_set_library_root: { pluginId: string; path: string; };
  caps_files_set_slots: { pluginId: string; id: string; slots: JsonRecord; };
  caps_files_set_tags: { pluginId: string; assetIds: readonly string[]; add: readonly string[]; remove: readonly string[]; };
  caps_files_status: { pluginId: string; };
  caps_files_update_material: { pluginId: string; material: JsonRecord; };
  caps_files_upload_asset_to_server: { pluginId: string; assetId: string; coll: string; fileId: string; opts: JsonRecord; cloudOrg?: string | null; };
  caps_http_fetch: { pluginId: string; req: unknown; };
  caps_http_fetch_to_blob: { pluginId: string; url: string; auth?: unknown | null; };
  caps_ingest_ack: { pluginId: string; jobId: string; itemIds: readonly string[]; };
  caps_ingest_cancel: { pluginId: string; jobId: string; };
  caps_ingest_list: { pluginId: string; };
  caps_ingest_remove: { pluginId: string; jobId: string; };
  caps_ingest_resume: { pluginId: string; };
  caps_ingest_retry: { pluginId: string; jobId: string; };
  caps_ingest_start: { pluginId: string; req: JsonRecord; cloudOrg?: string | null; };
  caps_knowledge_add_folder: { pluginId: string; path: string; };
  caps_knowledge_docs: { pluginId: string; };
  caps_knowledge_folders: { pluginId: string; };
  caps_knowledge_graph: { pluginId: string; mode: string; };
  caps_knowledge_import_file: { pluginId: string; path: string; };
  caps_knowledge_publish: { pluginId: string; docs: readonly JsonRecord[]; };
  caps_knowledge_remove_doc: { pluginId: string; id: string; };
  caps_knowledge_remove_folder: { pluginId: string; id: string; };
  caps_list_roots: { pluginId: string; };
  caps_localfs_install_archive: { pluginId: string; subdir: string; format: string; dataB64: string; overwrite: boolean; };
  caps_localfs_pick_folder_pack: { pluginId: string; };
  caps_mcp_call: { pluginId: string; serverId: string; tool: string; args: unknown; };
  caps_mcp_list_tools: { pluginId: string; serverId: string; };
  caps_media_convert: { pluginId: string; url: string; format: string; onProgress: ChannelArg; };
  caps_media_setup: { pluginId: string; onProgress: ChannelArg; force?: boolean | null; };
  caps_media_status: { pluginId: string; };
  caps_notify_send: { pluginId: string; req: unknown; };
  caps_oauth_connect: { pluginId: string; provider: string; config: unknown; };
  caps_oauth_disconnect: { pluginId: string; provider: string; };
  caps_oauth_status: { pluginId: string; provider: string; };
  caps_opener_open: { pluginId: string; path: string; };
  caps_opener_reveal: { pluginId: string; path: string; };
  caps_schedule_cancel: { pluginId: string; id: string; };
  caps_schedule_every: { pluginId: string; spec: unknown; };
  caps_schedule_list: { pluginId: string; };
  caps_secrets_delete: { pluginId: string; name: string; };
  caps_secrets_has: { pluginId: string; name: string; };
  caps_secrets_list: { pluginId: string; };
  caps_secrets_set: { pluginId: string; name: string; value: string; };
  caps_substance_available: { pluginId: string; };
  caps_substance_cancel: { pluginId: string; requestId: string; };
  caps_substance_cook: { pluginId: string; req: JsonRecord; };
  caps_substance_describe: { pluginId: string; target: JsonRecord; };
  caps_substance_open_asset_in_player: { pluginId: string; assetId: string; };
  caps_substance_open_in_player: { pluginId: string; name: string; sbsarB64: string; };
  caps_substance_open_server_file_in_designer: { pluginId: string; coll: string; fileId: string; };
  caps_substance_open_server_file_in_player: { pluginId: string; coll: string; fileId: string; };
  caps_substance_render: { pluginId: string; sbsarB64: string; sizeLog2?: number | null; };
  caps_substance_render_asset: { pluginId: string; assetId: string; sizeLog2?: number | null; };
  caps_substance_render_server_file: { pluginId: string; coll: string; fileId: string; sizeLog2?: number | null; };
  caps_tools_catalog: { pluginId: string; };
  caps_tools_fernhall_setup: { pluginId: string; };
  caps_tools_fernhall_status: { pluginId: string; root: string; };
  caps_tools_install: { pluginId: string; name: string; onProgress: ChannelArg; };
  caps_tools_install_catalog: { pluginId: string; name: string; onProgress: ChannelArg; };
  caps_tools_run_script: { pluginId: string; name: string; };
  caps_version: { ns: string; };
  caps_webhooks_list: { pluginId: string; };
  caps_webhooks_register: { pluginId: string; name: string; };
  caps_webhooks_revoke: { pluginId: string; name: string; };
  caps_window_open: { pluginId: string; req: unknown; };
  chip_frame_key: { chipId: string; };
  chip_window_open: { chipId: string; title: string; route?: string | null; genie?: JsonRecord | null; };
  cloud_asset_url: { path: string; };
  cloud_blob_download: { orgId: string; pluginId: string; blobId: string; };
  cloud_blob_upload: { orgId: string; pluginId: string; ext: string; data: string; };
  cloud_download_cancel: { id: string; };
  cloud_download_to_file: { id: string; orgId: string; bucket: string; path: string; sha256: string; size: number; name: string; open: boolean; ask?: boolean | null; onProgress: ChannelArg; };
  cloud_file_stream_url: { orgId: string; bucket: string; path: string; sha256: string; size: number; mime: string; };
  cloud_flow_file_download: { orgId: string; path: string; sha256: string; transform?: JsonRecord | null; };
  cloud_flow_file_sweep: { orgId: string; paths: readonly string[]; };
  cloud_mfa_enroll: Record<string, never>;
  cloud_mfa_status: Record<string, never>;
  cloud_mfa_unenroll: { code: string; };
  cloud_mfa_verify: { code: string; };
  cloud_plugin_file_download: { orgId: string; path: string; sha256: string; };
  cloud_plugin_file_sweep: { orgId: string; paths: readonly string[]; };
  cloud_rpc: { name: string; args?: unknown | null; };
  cloud_rt_join: { org: string; room: string; };
  cloud_rt_leave: { room: string; };
  cloud_rt_send: { room: string; data: unknown; typing?: boolean | null; };
  cloud_send_code: { email: string; };
  cloud_session: Record<string, never>;
  cloud_sign_out: Record<string, never>;
  cloud_upload_asset: { orgId: string; kind: string; dataUrl: string; };
  cloud_upload_chunk: Uint8Array;
  cloud_upload_create: { orgId: string; bucket: string; pluginId?: string | null; sha256: string; size: number; };
  cloud_upload_offset: { orgId: string; bucket: string; pluginId?: string | null; sha256: string; size: number; url: string; };
  cloud_upload_small: Uint8Array;
  cloud_verify_code: { email: string; code: string; };
  data_folder: Record<string, never>;
  engine_api_version: Record<string, never>;
  extract_document_text: { path: string; };
  genie_finished: { id: number; };
  genie_ready: Record<string, never>;
  get_device_profile: Record<string, never>;
  get_host_config: Record<string, never>;
  get_modules_state: Record<string, never>;
  get_plugins_state: Record<string, never>;
  get_settings: Record<string, never>;
  get_snapshot: Record<string, never>;
  get_startup_errors: Record<string, never>;
  hub_open_surface: { surface: string; };
  install_plugin: { id: string; version: string; sha256: string; serverUrl?: string | null; token?: string | null; downloadPath?: string | null; signature?: string | null; };
  local_data_remove_device: { trashApp: boolean; };
  local_data_sign_out_wipe: Record<string, never>;
  net_import_conf: { deleteFile: boolean; };
  net_remove_conf: Record<string, never>;
  net_restart: Record<string, never>;
  net_set_enabled: { enabled: boolean; };
  net_status: Record<string, never>;
  open_path: { path: string; };
  pick_file: { filters?: readonly JsonRecord[] | null; };
  pick_files: { filters?: readonly JsonRecord[] | null; };
  pick_folder: Record<string, never>;
  plugin_call: { pluginId: string; func: string; payload: unknown; };
  plugins_list_installed: Record<string, never>;
  plugins_reload: Record<string, never>;
  refresh_device_profile: Record<string, never>;
  remove_plugin: { id: string; };
  remove_sideloaded_plugin: { id: string; };
  reveal_in_dir: { path: string; };
  server_deploy_adopt: { id: string; container: string; };
  server_deploy_create_key: Record<string, never>;
  server_deploy_forget_host: { id: string; };
  server_deploy_host_key: { id: string; };
  server_deploy_install: { id: string; };
  server_deploy_pick_image: Record<string, never>;
  server_deploy_public_key: Record<string, never>;
  server_deploy_remove_target: { id: string; };
  server_deploy_rollback: { id: string; };
  server_deploy_save_target: { target: JsonRecord; };
  server_deploy_status: { id: string; };
  server_deploy_targets: Record<string, never>;
  server_deploy_trust_host: { id: string; fingerprint: string; };
  set_active_modules: { set: JsonRecord; };
  set_server_session: { serverUrl: string; token: string; };
  set_storage_session: { serverUrl: string; token: string; };
  sideload_plugin: { bytes: readonly number[]; };
  update_settings: { settings: JsonRecord; };
}

// What each command answers: JSON the table does not describe further, the
// bytes of a raw answer, or nothing for a restart.
export interface CommandAnswers {
  agent_mcp_connection_json: unknown;
  agent_mcp_set_cloud_company: unknown;
  agent_mcp_set_enabled: unknown;
  agent_mcp_status: unknown;
  app_bridge_reply: unknown;
  app_update_check: unknown;
  app_update_download: unknown;
  app_update_install_restart: unknown;
  app_update_pick_build: unknown;
  app_update_read_build: ArrayBuffer;
  caps_backup_export: unknown;
  caps_backup_restore: unknown;
  caps_bind_root: unknown;
  caps_bookstack_request: unknown;
  caps_bridge_close: unknown;
  caps_bridge_connect: unknown;
  caps_bridge_launch: unknown;
  caps_bridge_send: unknown;
  caps_bus_offer: unknown;
  caps_bus_publish: unknown;
  caps_bus_pull: unknown;
  caps_bus_request: unknown;
  caps_bus_subscribe: unknown;
  caps_bus_unsubscribe: unknown;
  caps_data_del: unknown;
  caps_data_get: unknown;
  caps_data_put: unknown;
  caps_data_query: unknown;
  caps_files_add_root: unknown;
  caps_files_bake_preview: unknown;
  caps_files_download_server_file: unknown;
  caps_files_extract_video_poster: unknown;
  caps_files_file_path: unknown;
  caps_files_get_asset: unknown;
  caps_files_get_merged_state: unknown;
  caps_files_import_files: unknown;
  caps_files_list_assets: unknown;
  caps_files_list_grid: unknown;
  caps_files_probe_media: unknown;
  caps_files_read_file: unknown;
  caps_files_remove_root: unknown;
  caps_files_scan: unknown;
  caps_files_set_asset_meta: unknown;
  caps_files_set_library_root: unknown;
  caps_files_set_slots: unknown;
  caps_files_set_tags: unknown;
  caps_files_status: unknown;
  caps_files_update_material: unknown;
  caps_files_upload_asset_to_server: unknown;
  caps_http_fetch: unknown;
  caps_http_fetch_to_blob: unknown;
  caps_ingest_ack: unknown;
  caps_ingest_cancel: unknown;
  caps_ingest_list: unknown;
  caps_ingest_remove: unknown;
  caps_ingest_resume: unknown;
  caps_ingest_retry: unknown;
  caps_ingest_start: unknown;
  caps_knowledge_add_folder: unknown;
  caps_knowledge_docs: unknown;
  caps_knowledge_folders: unknown;
  caps_knowledge_graph: unknown;
  caps_knowledge_import_file: unknown;
  caps_knowledge_publish: unknown;
  caps_knowledge_remove_doc: unknown;
  caps_knowledge_remove_folder: unknown;
  caps_list_roots: unknown;
  caps_localfs_install_archive: unknown;
  caps_localfs_pick_folder_pack: unknown;
  caps_mcp_call: unknown;
  caps_mcp_list_tools: unknown;
  caps_media_convert: unknown;
  caps_media_setup: unknown;
  caps_media_status: unknown;
  caps_notify_send: unknown;
  caps_oauth_connect: unknown;
  caps_oauth_disconnect: unknown;
  caps_oauth_status: unknown;
  caps_opener_open: unknown;
  caps_opener_reveal: unknown;
  caps_schedule_cancel: unknown;
  caps_schedule_every: unknown;
  caps_schedule_list: unknown;
  caps_secrets_delete: unknown;
  caps_secrets_has: unknown;
  caps_secrets_list: unknown;
  caps_secrets_set: unknown;
  caps_substance_available: unknown;
  caps_substance_cancel: unknown;
  caps_substance_cook: unknown;
  caps_substance_describe: unknown;
  caps_substance_open_asset_in_player: unknown;
  caps_substance_open_in_player: unknown;
  caps_substance_open_server_file_in_designer: unknown;
  caps_substance_open_server_file_in_player: unknown;
  caps_substance_render: unknown;
  caps_substance_render_asset: unknown;
  caps_substance_render_server_file: unknown;
  caps_tools_catalog: unknown;
  caps_tools_fernhall_setup: unknown;
  caps_tools_fernhall_status: unknown;
  caps_tools_install: unknown;
  caps_tools_install_catalog: unknown;
  caps_tools_run_script: unknown;
  caps_version: unknown;
  caps_webhooks_list: unknown;
  caps_webhooks_register: unknown;
  caps_webhooks_revoke: unknown;
  caps_window_open: unknown;
  chip_frame_key: unknown;
  chip_window_open: unknown;
  cloud_asset_url: unknown;
  cloud_blob_download: unknown;
  cloud_blob_upload: unknown;
  cloud_download_cancel: unknown;
  cloud_download_to_file: unknown;
  cloud_file_stream_url: unknown;
  cloud_flow_file_download: unknown;
  cloud_flow_file_sweep: unknown;
  cloud_mfa_enroll: unknown;
  cloud_mfa_status: unknown;
  cloud_mfa_unenroll: unknown;
  cloud_mfa_verify: unknown;
  cloud_plugin_file_download: unknown;
  cloud_plugin_file_sweep: unknown;
  cloud_rpc: unknown;
  cloud_rt_join: unknown;
  cloud_rt_leave: unknown;
  cloud_rt_send: unknown;
  cloud_send_code: unknown;
  cloud_session: unknown;
  cloud_sign_out: unknown;
  cloud_upload_asset: unknown;
  cloud_upload_chunk: unknown;
  cloud_upload_create: unknown;
  cloud_upload_offset: unknown;
  cloud_upload_small: unknown;
  cloud_verify_code: unknown;
  data_folder: unknown;
  engine_api_version: unknown;
  extract_document_text: unknown;
  genie_finished: unknown;
  genie_ready: unknown;
  get_device_profile: unknown;
  get_host_config: unknown;
  get_modules_state: unknown;
  get_plugins_state: unknown;
  get_settings: unknown;
  get_snapshot: unknown;
  get_startup_errors: unknown;
  hub_open_surface: unknown;
  install_plugin: unknown;
  local_data_remove_device: unknown;
  local_data_sign_out_wipe: unknown;
  net_import_conf: unknown;
  net_remove_conf: unknown;
  net_restart: never;
  net_set_enabled: unknown;
  net_status: unknown;
  open_path: unknown;
  pick_file: unknown;
  pick_files: unknown;
  pick_folder: unknown;
  plugin_call: unknown;
  plugins_list_installed: unknown;
  plugins_reload: unknown;
  refresh_device_profile: unknown;
  remove_plugin: unknown;
  remove_sideloaded_plugin: unknown;
  reveal_in_dir: unknown;
  server_deploy_adopt: unknown;
  server_deploy_create_key: unknown;
  server_deploy_forget_host: unknown;
  server_deploy_host_key: unknown;
  server_deploy_install: unknown;
  server_deploy_pick_image: unknown;
  server_deploy_public_key: unknown;
  server_deploy_remove_target: unknown;
  server_deploy_rollback: unknown;
  server_deploy_save_target: unknown;
  server_deploy_status: unknown;
  server_deploy_targets: unknown;
  server_deploy_trust_host: unknown;
  set_active_modules: unknown;
  set_server_session: unknown;
  set_storage_session: unknown;
  sideload_plugin: unknown;
  update_settings: unknown;
}

export type CommandName = keyof CommandArgs;

export const COMMAND_TABLE: { readonly [N in CommandName]: CommandRow } = {
  agent_mcp_connection_json: { args: [], rawBody: false, headers: [], answers: 'value' },
  agent_mcp_set_cloud_company: { args: [{ key: 'orgId', kind: 'text', optional: true, nullIsValue: false }, { key: 'name', kind: 'text', optional: true, nullIsValue: false }, { key: 'role', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  agent_mcp_set_enabled: { args: [{ key: 'enabled', kind: 'bool', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  agent_mcp_status: { args: [], rawBody: false, headers: [], answers: 'value' },
  app_bridge_reply: { args: [{ key: 'requestId', kind: 'text', optional: false, nullIsValue: false }, { key: 'ok', kind: 'json', optional: true, nullIsValue: false }, { key: 'error', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  app_update_check: { args: [{ key: 'serverUrl', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  app_update_download: { args: [], rawBody: false, headers: [], answers: 'value' },
  app_update_install_restart: { args: [], rawBody: false, headers: [], answers: 'restartOnSuccess' },
  app_update_pick_build: { args: [{ key: 'target', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  app_update_read_build: { args: [{ key: 'target', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'bytes' },
  caps_backup_export: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_backup_restore: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'blobId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bind_root: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'alias', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bookstack_request: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'json', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bridge_close: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'sessionId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bridge_connect: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'target', kind: 'json', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bridge_launch: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bridge_send: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'sessionId', kind: 'text', optional: false, nullIsValue: false }, { key: 'data', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_offer: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'datasetId', kind: 'text', optional: false, nullIsValue: false }, { key: 'blobId', kind: 'text', optional: false, nullIsValue: false }, { key: 'meta', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_publish: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'topic', kind: 'text', optional: false, nullIsValue: false }, { key: 'payload', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_pull: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'source', kind: 'text', optional: false, nullIsValue: false }, { key: 'datasetId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_request: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'target', kind: 'text', optional: false, nullIsValue: false }, { key: 'method', kind: 'text', optional: false, nullIsValue: false }, { key: 'payload', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_subscribe: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'topic', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_bus_unsubscribe: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'topic', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_data_del: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'collection', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_data_get: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'collection', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_data_put: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'collection', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'body', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_data_query: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'collection', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_add_root: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_bake_preview: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'pngBase64', kind: 'text', optional: false, nullIsValue: false }, { key: 'stats', kind: 'object', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_download_server_file: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'coll', kind: 'text', optional: false, nullIsValue: false }, { key: 'fileId', kind: 'text', optional: false, nullIsValue: false }, { key: 'opts', kind: 'object', optional: true, nullIsValue: false }, { key: 'cloudOrg', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_extract_video_poster: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_file_path: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_get_asset: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_get_merged_state: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_import_files: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'paths', kind: 'texts', optional: false, nullIsValue: false }, { key: 'separate', kind: 'bool', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_list_assets: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'query', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_list_grid: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'query', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_probe_media: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_read_file: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_remove_root: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_scan: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'rootId', kind: 'text', optional: true, nullIsValue: false }, { key: 'mode', kind: 'text', optional: true, nullIsValue: false }, { key: 'action', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_set_asset_meta: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'favorite', kind: 'bool', optional: true, nullIsValue: false }, { key: 'rating', kind: 'number', optional: true, nullIsValue: false }, { key: 'description', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_set_library_root: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_set_slots: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'slots', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_set_tags: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetIds', kind: 'texts', optional: false, nullIsValue: false }, { key: 'add', kind: 'texts', optional: false, nullIsValue: false }, { key: 'remove', kind: 'texts', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_status: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_update_material: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'material', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_files_upload_asset_to_server: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetId', kind: 'text', optional: false, nullIsValue: false }, { key: 'coll', kind: 'text', optional: false, nullIsValue: false }, { key: 'fileId', kind: 'text', optional: false, nullIsValue: false }, { key: 'opts', kind: 'object', optional: false, nullIsValue: false }, { key: 'cloudOrg', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_http_fetch: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'json', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_http_fetch_to_blob: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'url', kind: 'text', optional: false, nullIsValue: false }, { key: 'auth', kind: 'json', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_ack: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'jobId', kind: 'text', optional: false, nullIsValue: false }, { key: 'itemIds', kind: 'texts', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_cancel: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'jobId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_list: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_remove: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'jobId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_resume: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_retry: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'jobId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_ingest_start: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'object', optional: false, nullIsValue: false }, { key: 'cloudOrg', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_add_folder: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_docs: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_folders: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_graph: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'mode', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_import_file: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_publish: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'docs', kind: 'records', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_remove_doc: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_knowledge_remove_folder: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_list_roots: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_localfs_install_archive: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'subdir', kind: 'text', optional: false, nullIsValue: false }, { key: 'format', kind: 'text', optional: false, nullIsValue: false }, { key: 'dataB64', kind: 'text', optional: false, nullIsValue: false }, { key: 'overwrite', kind: 'bool', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_localfs_pick_folder_pack: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_mcp_call: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'serverId', kind: 'text', optional: false, nullIsValue: false }, { key: 'tool', kind: 'text', optional: false, nullIsValue: false }, { key: 'args', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_mcp_list_tools: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'serverId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_media_convert: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'url', kind: 'text', optional: false, nullIsValue: false }, { key: 'format', kind: 'text', optional: false, nullIsValue: false }, { key: 'onProgress', kind: 'channel', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_media_setup: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'onProgress', kind: 'channel', optional: false, nullIsValue: false }, { key: 'force', kind: 'bool', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_media_status: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_notify_send: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_oauth_connect: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'provider', kind: 'text', optional: false, nullIsValue: false }, { key: 'config', kind: 'json', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_oauth_disconnect: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'provider', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_oauth_status: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'provider', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_opener_open: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_opener_reveal: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_schedule_cancel: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_schedule_every: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'spec', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  caps_schedule_list: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_secrets_delete: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_secrets_has: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_secrets_list: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_secrets_set: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'value', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_available: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_cancel: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'requestId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_cook: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_describe: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'target', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_open_asset_in_player: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_open_in_player: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'sbsarB64', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_open_server_file_in_designer: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'coll', kind: 'text', optional: false, nullIsValue: false }, { key: 'fileId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_open_server_file_in_player: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'coll', kind: 'text', optional: false, nullIsValue: false }, { key: 'fileId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_render: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'sbsarB64', kind: 'text', optional: false, nullIsValue: false }, { key: 'sizeLog2', kind: 'number', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_render_asset: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'assetId', kind: 'text', optional: false, nullIsValue: false }, { key: 'sizeLog2', kind: 'number', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_substance_render_server_file: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'coll', kind: 'text', optional: false, nullIsValue: false }, { key: 'fileId', kind: 'text', optional: false, nullIsValue: false }, { key: 'sizeLog2', kind: 'number', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_catalog: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_fernhall_setup: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_fernhall_status: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'root', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_install: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'onProgress', kind: 'channel', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_install_catalog: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'onProgress', kind: 'channel', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_tools_run_script: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_version: { args: [{ key: 'ns', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_webhooks_list: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_webhooks_register: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_webhooks_revoke: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  caps_window_open: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'req', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  chip_frame_key: { args: [{ key: 'chipId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  chip_window_open: { args: [{ key: 'chipId', kind: 'text', optional: false, nullIsValue: false }, { key: 'title', kind: 'text', optional: false, nullIsValue: false }, { key: 'route', kind: 'text', optional: true, nullIsValue: false }, { key: 'genie', kind: 'object', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_asset_url: { args: [{ key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_blob_download: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'blobId', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_blob_upload: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'ext', kind: 'text', optional: false, nullIsValue: false }, { key: 'data', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_download_cancel: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_download_to_file: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'bucket', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'size', kind: 'number', optional: false, nullIsValue: false }, { key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'open', kind: 'bool', optional: false, nullIsValue: false }, { key: 'ask', kind: 'bool', optional: true, nullIsValue: false }, { key: 'onProgress', kind: 'channel', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_file_stream_url: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'bucket', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'size', kind: 'number', optional: false, nullIsValue: false }, { key: 'mime', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_flow_file_download: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'transform', kind: 'object', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_flow_file_sweep: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'paths', kind: 'texts', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_mfa_enroll: { args: [], rawBody: false, headers: [], answers: 'value' },
  cloud_mfa_status: { args: [], rawBody: false, headers: [], answers: 'value' },
  cloud_mfa_unenroll: { args: [{ key: 'code', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_mfa_verify: { args: [{ key: 'code', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_plugin_file_download: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'path', kind: 'text', optional: false, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_plugin_file_sweep: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'paths', kind: 'texts', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_rpc: { args: [{ key: 'name', kind: 'text', optional: false, nullIsValue: false }, { key: 'args', kind: 'json', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_rt_join: { args: [{ key: 'org', kind: 'text', optional: false, nullIsValue: false }, { key: 'room', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_rt_leave: { args: [{ key: 'room', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_rt_send: { args: [{ key: 'room', kind: 'text', optional: false, nullIsValue: false }, { key: 'data', kind: 'json', optional: false, nullIsValue: true }, { key: 'typing', kind: 'bool', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_send_code: { args: [{ key: 'email', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_session: { args: [], rawBody: false, headers: [], answers: 'value' },
  cloud_sign_out: { args: [], rawBody: false, headers: [], answers: 'value' },
  cloud_upload_asset: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'kind', kind: 'text', optional: false, nullIsValue: false }, { key: 'dataUrl', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_upload_chunk: { args: [], rawBody: true, headers: ['x-novra-upload-url', 'x-novra-upload-offset'], answers: 'value' },
  cloud_upload_create: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'bucket', kind: 'text', optional: false, nullIsValue: false }, { key: 'pluginId', kind: 'text', optional: true, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'size', kind: 'number', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_upload_offset: { args: [{ key: 'orgId', kind: 'text', optional: false, nullIsValue: false }, { key: 'bucket', kind: 'text', optional: false, nullIsValue: false }, { key: 'pluginId', kind: 'text', optional: true, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'size', kind: 'number', optional: false, nullIsValue: false }, { key: 'url', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  cloud_upload_small: { args: [], rawBody: true, headers: ['x-novra-org', 'x-novra-bucket', 'x-novra-plugin'], answers: 'value' },
  cloud_verify_code: { args: [{ key: 'email', kind: 'text', optional: false, nullIsValue: false }, { key: 'code', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  data_folder: { args: [], rawBody: false, headers: [], answers: 'value' },
  engine_api_version: { args: [], rawBody: false, headers: [], answers: 'value' },
  extract_document_text: { args: [{ key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  genie_finished: { args: [{ key: 'id', kind: 'number', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  genie_ready: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_device_profile: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_host_config: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_modules_state: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_plugins_state: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_settings: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_snapshot: { args: [], rawBody: false, headers: [], answers: 'value' },
  get_startup_errors: { args: [], rawBody: false, headers: [], answers: 'value' },
  hub_open_surface: { args: [{ key: 'surface', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  install_plugin: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'version', kind: 'text', optional: false, nullIsValue: false }, { key: 'sha256', kind: 'text', optional: false, nullIsValue: false }, { key: 'serverUrl', kind: 'text', optional: true, nullIsValue: false }, { key: 'token', kind: 'text', optional: true, nullIsValue: false }, { key: 'downloadPath', kind: 'text', optional: true, nullIsValue: false }, { key: 'signature', kind: 'text', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  local_data_remove_device: { args: [{ key: 'trashApp', kind: 'bool', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  local_data_sign_out_wipe: { args: [], rawBody: false, headers: [], answers: 'value' },
  net_import_conf: { args: [{ key: 'deleteFile', kind: 'bool', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  net_remove_conf: { args: [], rawBody: false, headers: [], answers: 'value' },
  net_restart: { args: [], rawBody: false, headers: [], answers: 'restart' },
  net_set_enabled: { args: [{ key: 'enabled', kind: 'bool', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  net_status: { args: [], rawBody: false, headers: [], answers: 'value' },
  open_path: { args: [{ key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  pick_file: { args: [{ key: 'filters', kind: 'records', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  pick_files: { args: [{ key: 'filters', kind: 'records', optional: true, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  pick_folder: { args: [], rawBody: false, headers: [], answers: 'value' },
  plugin_call: { args: [{ key: 'pluginId', kind: 'text', optional: false, nullIsValue: false }, { key: 'func', kind: 'text', optional: false, nullIsValue: false }, { key: 'payload', kind: 'json', optional: false, nullIsValue: true }], rawBody: false, headers: [], answers: 'value' },
  plugins_list_installed: { args: [], rawBody: false, headers: [], answers: 'value' },
  plugins_reload: { args: [], rawBody: false, headers: [], answers: 'value' },
  refresh_device_profile: { args: [], rawBody: false, headers: [], answers: 'value' },
  remove_plugin: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  remove_sideloaded_plugin: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  reveal_in_dir: { args: [{ key: 'path', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_adopt: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'container', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_create_key: { args: [], rawBody: false, headers: [], answers: 'value' },
  server_deploy_forget_host: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_host_key: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_install: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_pick_image: { args: [], rawBody: false, headers: [], answers: 'value' },
  server_deploy_public_key: { args: [], rawBody: false, headers: [], answers: 'value' },
  server_deploy_remove_target: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_rollback: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_save_target: { args: [{ key: 'target', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_status: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  server_deploy_targets: { args: [], rawBody: false, headers: [], answers: 'value' },
  server_deploy_trust_host: { args: [{ key: 'id', kind: 'text', optional: false, nullIsValue: false }, { key: 'fingerprint', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  set_active_modules: { args: [{ key: 'set', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  set_server_session: { args: [{ key: 'serverUrl', kind: 'text', optional: false, nullIsValue: false }, { key: 'token', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  set_storage_session: { args: [{ key: 'serverUrl', kind: 'text', optional: false, nullIsValue: false }, { key: 'token', kind: 'text', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  sideload_plugin: { args: [{ key: 'bytes', kind: 'bytes', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
  update_settings: { args: [{ key: 'settings', kind: 'object', optional: false, nullIsValue: false }], rawBody: false, headers: [], answers: 'value' },
};

// The commands chip pages and chip frames may call, for their own chip only.
export const CHIP_COMMANDS: readonly CommandName[] = [
  'caps_backup_export',
  'caps_backup_restore',
  'caps_bind_root',
  'caps_bookstack_request',
  'caps_bridge_close',
  'caps_bridge_connect',
  'caps_bridge_launch',
  'caps_bridge_send',
  'caps_bus_offer',
  'caps_bus_publish',
  'caps_bus_pull',
  'caps_bus_request',
  'caps_bus_subscribe',
  'caps_bus_unsubscribe',
  'caps_data_del',
  'caps_data_get',
  'caps_data_put',
  'caps_data_query',
  'caps_files_add_root',
  'caps_files_bake_preview',
  'caps_files_download_server_file',
  'caps_files_extract_video_poster',
  'caps_files_file_path',
  'caps_files_get_asset',
  'caps_files_get_merged_state',
  'caps_files_import_files',
  'caps_files_list_assets',
  'caps_files_list_grid',
  'caps_files_probe_media',
  'caps_files_read_file',
  'caps_files_remove_root',
  'caps_files_scan',
  'caps_files_set_asset_meta',
  'caps_files_set_library_root',
  'caps_files_set_slots',
  'caps_files_set_tags',
  'caps_files_status',
  'caps_files_update_material',
  'caps_files_upload_asset_to_server',
  'caps_http_fetch',
  'caps_http_fetch_to_blob',
  'caps_ingest_ack',
  'caps_ingest_cancel',
  'caps_ingest_list',
  'caps_ingest_remove',
  'caps_ingest_resume',
  'caps_ingest_retry',
  'caps_ingest_start',
  'caps_knowledge_add_folder',
  'caps_knowledge_docs',
  'caps_knowledge_folders',
  'caps_knowledge_graph',
  'caps_knowledge_import_file',
  'caps_knowledge_publish',
  'caps_knowledge_remove_doc',
  'caps_knowledge_remove_folder',
  'caps_list_roots',
  'caps_localfs_install_archive',
  'caps_localfs_pick_folder_pack',
  'caps_mcp_call',
  'caps_mcp_list_tools',
  'caps_media_convert',
  'caps_media_setup',
  'caps_media_status',
  'caps_notify_send',
  'caps_oauth_connect',
  'caps_oauth_disconnect',
  'caps_oauth_status',
  'caps_opener_open',
  'caps_opener_reveal',
  'caps_schedule_cancel',
  'caps_schedule_every',
  'caps_schedule_list',
  'caps_secrets_delete',
  'caps_secrets_has',
  'caps_secrets_list',
  'caps_secrets_set',
  'caps_substance_available',
  'caps_substance_cancel',
  'caps_substance_cook',
  'caps_substance_describe',
  'caps_substance_open_asset_in_player',
  'caps_substance_open_in_player',
  'caps_substance_open_server_file_in_designer',
  'caps_substance_open_server_file_in_player',
  'caps_substance_render',
  'caps_substance_render_asset',
  'caps_substance_render_server_file',
  'caps_tools_catalog',
  'caps_tools_fernhall_setup',
  'caps_tools_fernhall_status',
  'caps_tools_install',
  'caps_tools_install_catalog',
  'caps_tools_run_script',
  'caps_version',
  'caps_webhooks_list',
  'caps_webhooks_register',
  'caps_webhooks_revoke',
  'caps_window_open',
  'engine_api_version',
  'extract_document_text',
  'get_host_config',
  'get_modules_state',
  'get_plugins_state',
  'get_settings',
  'get_snapshot',
  'hub_open_surface',
  'pick_file',
  'pick_files',
  'pick_folder',
  'plugin_call',
  'plugins_list_installed',
];
