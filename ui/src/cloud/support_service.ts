// The page's support client: the cloud client for its calls, and
// diagnostics made from the client's state, the kept error records and the
// console lines, redacted with the page's own session tokens.
import { hasEngine } from '../engine/ipc';
import { cloudSession } from '../session/cloud_session';
import { KEYS } from '../storage/keys';
import { readJson, readKey } from '../storage/local_store';
import { cloudAddress } from './cloud_address';
import { cloudClient } from './cloud_client';
import { clientReports, installId } from './client_reports';
import { clientState } from './client_state';
import { consoleCapture } from './console_capture';
import { SupportClient } from './support';
import { DIAGNOSTIC_LOG_LINES, supportDiagnostics } from './support_diagnostics';

// The session tokens the page holds itself.
export function pageSecrets(): string[] {
  const storage = readJson<{ token?: unknown } | null>('novra.storage.session', null);
  return [readKey(KEYS.serverToken), typeof storage?.token === 'string' ? storage.token : null]
    .filter((s): s is string => typeof s === 'string' && s !== '');
}

export function currentDiagnostics(note: string | null = null): Record<string, unknown> {
  const route = typeof location !== 'undefined' ? (location.hash || location.pathname) : '';
  return supportDiagnostics({
    client: clientState(), inShell: hasEngine(), cloudUrl: cloudAddress.get(),
    cloudSignedIn: cloudSession.state.get().status === 'signedIn', errors: clientReports.kept,
    consoleLines: consoleCapture.last(DIAGNOSTIC_LOG_LINES), secrets: pageSecrets(), route, note,
  });
}

export const supportClient = new SupportClient({
  rpc: (name, args) => cloudClient.rpc(name, args),
  org: () => {
    const s = cloudSession.state.get();
    return s.status === 'signedIn' ? s.activeOrgId : null;
  },
  installId,
  diagnostics: () => currentDiagnostics(),
});
