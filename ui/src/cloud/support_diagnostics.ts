// The diagnostics a support request carries when the user allows it (or
// sent alone): the app, its chips and storage, the connection, the kept
// error records and the last console lines. Console lines and error
// messages pass the log redactor with the page's own session tokens: they
// can hold request headers and bodies that a chip or the page wrote out.
import type { ErrorRecord } from './client_reports';
import { hostOf } from './client_state';
import { logRedact } from './log_redact';

export const DIAGNOSTIC_LOG_LINES = 100;

export interface DiagnosticsInput {
  client: Record<string, unknown>;  // the heartbeat's picture of the client
  inShell: boolean;
  cloudUrl: string;
  cloudSignedIn: boolean;
  errors: readonly ErrorRecord[];
  consoleLines: readonly string[];
  secrets: readonly string[];
  route: string;
  note: string | null;
}

export function supportDiagnostics(input: DiagnosticsInput): Record<string, unknown> {
  const c = input.client;
  const extra = (c.extra && typeof c.extra === 'object' ? c.extra : {}) as Record<string, unknown>;
  return {
    app: {
      version: c.app_version ?? null, os: c.os ?? null, os_version: c.os_version ?? null,
      engine_api: extra.engine_api ?? null, webview: extra.webview ?? null,
      mode: input.inShell ? 'desktop' : 'web', uptime_secs: c.uptime_secs ?? null, memory_mb: c.memory_mb ?? null,
    },
    chips: c.chips ?? [],
    storage: c.storage ?? { connector: 'none' },
    connection: { online: extra.online ?? null, cloud_host: hostOf(input.cloudUrl), auth_ok: input.cloudSignedIn },
    // Error messages can quote addresses and headers as console lines do.
    errors: input.errors.map((e) => ({
      stage: e.stage, chip_id: e.chip_id, message: logRedact(e.message, input.secrets), at: e.at, request_id: e.request_id,
    })),
    logs: input.consoleLines.slice(-DIAGNOSTIC_LOG_LINES).map((l) => logRedact(l, input.secrets)),
    route: input.route,
    note: input.note,
  };
}
