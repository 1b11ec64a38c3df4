// What the main page starts once, before the interface mounts.
import { api } from './engine/api';
import { hasEngine } from './engine/ipc';
import { startAppBridge } from './engine/app_bridge';
import { hostConfig, loadHostConfig } from './engine/host_config';
import { startInstalledChips } from './chips/installed_chips';
import { cloudSession } from './session/cloud_session';
import { followAccountState } from './session/account_state';
import { followNetStatus } from './session/net_status';
import { refreshTeamSession, setDefaultServerUrl, teamSession } from './session/team_server';
import { KEYS } from './storage/keys';
import { readKey, writeKey } from './storage/local_store';
import { SignOutWatcher } from './storage/web_storage_wipe';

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

export function startAppServices(): void {
  startInstalledChips();
  cloudSession.start();
  // The session lifetime is checked as time passes and on every return to
  // the window.
  setInterval(refreshTeamSession, 60_000);
  window.addEventListener('focus', refreshTeamSession);
  if (!hasEngine()) return;
  loadHostConfig();
  hostConfig.subscribe(() => {
    const url = hostConfig.get().defaultServerUrl;
    if (typeof url === 'string' && url !== '') setDefaultServerUrl(url);
  });
  api.snapshot().then((snap) => {
    const url = (snap as { settings?: { serverUrl?: unknown } })?.settings?.serverUrl;
    if (typeof url === 'string' && url !== '') {
      setDefaultServerUrl(url);
      if (readKey(KEYS.serverUrl) === null) writeKey(KEYS.serverUrl, url.trim().replace(/\/+$/, ''));
    }
  }).catch(() => {});
  startAppBridge(() => null);
  followCloudCompany();
  followAccountState();
  followNetStatus();
  const watcher = new SignOutWatcher();
  const observe = () => {
    const signedIn = cloudSession.state.get().status === 'signedIn' || teamSession.get().signedIn;
    void watcher.observe(signedIn);
  };
  cloudSession.state.subscribe(observe);
  teamSession.subscribe(observe);
  observe();
}
