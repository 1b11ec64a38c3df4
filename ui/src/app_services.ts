// What the main page starts once, before the interface mounts.
import { api } from './engine/api';
import { hasEngine } from './engine/ipc';
import { startAppBridge } from './engine/app_bridge';
import { registeredChipOf } from './plugin/registry';
import { startCatalogSync } from './plugin/catalog_sync';
import { usageStart } from './usage/usage_service';
import { followSessionRules } from './server/session_rules';
import { followClientReports } from './cloud/client_state';
import { hostConfig, loadHostConfig } from './engine/host_config';
import { startInstalledChips } from './chips/installed_chips';
import { cloudSession } from './session/cloud_session';
import { followAccountState } from './session/account_state';
import { followNetStatus } from './session/net_status';
import { refreshTeamSession, serverUrl, setDefaultServerUrl, teamSession } from './session/team_server';
import { KEYS } from './storage/keys';
import { readJson, readKey, writeKey } from './storage/local_store';
import { SignOutWatcher } from './storage/web_storage_wipe';
import { followNotifications } from './notifications/notification_service';
import { setCloudAddress } from './cloud/cloud_address';
import { consoleCapture } from './cloud/console_capture';
import { firstScreenUp } from './shell/page_ready';

function followCloudCompany(): void {
  let lastSent: string | null = null;
  const send = () => {
    const s = cloudSession.state.get();
    const company = cloudSession.activeCompany();
    const text = s.status === 'signedIn' && company
      ? [s.userId, company.org_id, company.name ?? '', company.role ?? ''].join('|')
      : '';
    if (text === lastSent) return;
    lastSent = text;
    api.agentMcp.setCloudCompany({
      orgId: company?.org_id ?? null,
      name: company?.name ?? null,
      role: company?.role ?? null,
    }).catch(() => {
      lastSent = null;
    });
  };
  cloudSession.state.subscribe(send);
  send();
}

// Hands the current team-server and file-server sessions to the program at
// start and on every sign-in and sign-out; a failed hand-over is ignored.
function handOverSessions(): void {
  const current = () => {
    const token = teamSession.get().signedIn ? readKey(KEYS.serverToken) ?? '' : '';
    const storage = readJson<{ url?: unknown; token?: unknown }>('novra.storage.session', {});
    return { token, storage, text: JSON.stringify([token, storage.url, storage.token]) };
  };
  // Once at start, since a program that restarted holds no session, then
  // every change.
  let last: string | null = null;
  const send = () => {
    const { token, storage, text } = current();
    if (text === last) return;
    last = text;
    api.caps.setServerSession({ serverUrl: serverUrl(), token }).catch(() => {});
    api.caps.setStorageSession({
      serverUrl: typeof storage.url === 'string' ? storage.url : '',
      token: typeof storage.token === 'string' ? storage.token : '',
    }).catch(() => {});
  };
  teamSession.subscribe(send);
  cloudSession.state.subscribe(send);
  send();
}

export function startAppServices(): void {
  cloudSession.start();
  followSessionRules();
  followClientReports();
  // Console errors and warnings are kept for support reports from here on.
  consoleCapture.attach();
  followNotifications();
  startCatalogSync();
  usageStart('main');
  // The session lifetime is checked as time passes and on every return to
  // the window.
  setInterval(refreshTeamSession, 60_000);
  window.addEventListener('focus', refreshTeamSession);
  // What asks the program for something starts once the first screen is up:
  // started with the page, its calls went out as the event stream opened,
  // between the session's answer and the screen it decides.
  void firstScreenUp().then(startProgramServices);
}

function startProgramServices(): void {
  startInstalledChips();
  if (!hasEngine()) return;
  loadHostConfig();
  hostConfig.subscribe(() => {
    const url = hostConfig.get().defaultServerUrl;
    if (typeof url === 'string' && url !== '') setDefaultServerUrl(url);
  });
  api.snapshot().then((snap) => {
    setCloudAddress((snap as { settings?: { cloudUrl?: unknown } })?.settings?.cloudUrl);
    const url = (snap as { settings?: { serverUrl?: unknown } })?.settings?.serverUrl;
    if (typeof url === 'string' && url !== '') {
      setDefaultServerUrl(url);
      if (readKey(KEYS.serverUrl) === null) writeKey(KEYS.serverUrl, url.trim().replace(/\/+$/, ''));
    }
  }).catch(() => {});
  startAppBridge((chipId) => registeredChipOf(chipId));
  followCloudCompany();
  followAccountState();
  followNetStatus();
  handOverSessions();
  const watcher = new SignOutWatcher();
  const observe = () => {
    const signedIn = cloudSession.state.get().status === 'signedIn' || teamSession.get().signedIn;
    void watcher.observe(signedIn);
  };
  cloudSession.state.subscribe(observe);
  teamSession.subscribe(observe);
  observe();
}
