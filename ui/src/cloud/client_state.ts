// What the heartbeat tells the cloud about this client, and when it runs:
// at each sign-in or change of company, when the cloud asks for the next
// one, and sooner when the loaded chips changed or errors wait.
import { ENGINE_API_VERSION } from '../engine/protocol';
import { hasEngine } from '../engine/ipc';
import { hostConfig } from '../engine/host_config';
import { loadedVersions } from '../plugin/registry';
import { cloudSession } from '../session/cloud_session';
import { readTeamSession, serverUrl } from '../session/team_server';
import { clientReports, describeClientWith, errorRecord } from './client_reports';

const loadedAt = Date.now();
const CHECK_SECS = 30;

export function osOf(userAgent: string, inShell: boolean): { os: string; os_version: string | null } {
  if (!inShell) return { os: 'web', os_version: null };
  const win = /Windows NT ([\d.]+)/.exec(userAgent);
  if (win) return { os: 'windows', os_version: `NT ${win[1]}` };
  const mac = /Mac OS X ([\d_]+)/.exec(userAgent);
  if (mac) return { os: 'macos', os_version: mac[1]!.replace(/_/g, '.') };
  return { os: 'linux', os_version: null };
}

export function hostOf(url: string): string | null {
  try {
    return new URL(url).host;
  } catch {
    return null;
  }
}

export function clientState(): Record<string, unknown> {
  const ua = typeof navigator !== 'undefined' ? navigator.userAgent : '';
  const memory = (performance as unknown as { memory?: { usedJSHeapSize?: number } }).memory?.usedJSHeapSize;
  const team = readTeamSession().signedIn;
  const webview = /(AppleWebKit|Chrome|Firefox)\/([\d.]+)/.exec(ua);
  return {
    ...osOf(ua, hasEngine()),
    app_version: String(hostConfig.get().version ?? ''),
    chips: loadedVersions(),
    storage: team ? { connector: 'nas', reachable: navigator.onLine, server_host: hostOf(serverUrl()) } : { connector: 'none' },
    memory_mb: typeof memory === 'number' ? Math.round(memory / 1048576) : null,
    uptime_secs: Math.floor((Date.now() - loadedAt) / 1000),
    user_agent: ua.slice(0, 300),
    extra: {
      locale: navigator.language, tz: Intl.DateTimeFormat().resolvedOptions().timeZone, engine_api: ENGINE_API_VERSION,
      webview: webview ? `${webview[1]}/${webview[2]}` : null, screen: `${screen.width}x${screen.height}`,
      online: navigator.onLine, cloud_mode: true,
    },
  };
}

export function followClientReports(): () => void {
  describeClientWith(clientState);
  let key = '';
  let timer: ReturnType<typeof setTimeout> | null = null;
  let chips = '';
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      void clientReports.heartbeat().then(() => {
        chips = JSON.stringify(loadedVersions());
        schedule();
      });
    }, clientReports.nextDelaySecs() * 1000);
  };
  const follow = () => {
    const s = cloudSession.state.get();
    const next = s.status === 'signedIn' ? `${s.userId}|${s.activeOrgId}` : '';
    if (next === key) return;
    key = next;
    if (timer) clearTimeout(timer);
    timer = null;
    if (!next) return;
    void clientReports.heartbeat().then(() => {
      chips = JSON.stringify(loadedVersions());
      schedule();
    });
  };
  const check = setInterval(() => {
    if (!key) return;
    const changed = JSON.stringify(loadedVersions()) !== chips;
    if (changed || (clientReports.waitingCount() > 0 && clientReports.heartbeatSucceeded())) {
      void clientReports.heartbeat().then(() => {
        chips = JSON.stringify(loadedVersions());
      });
    }
  }, CHECK_SECS * 1000 * (0.8 + 0.4 * Math.random()));
  const onError = (e: ErrorEvent) => {
    clientReports.report(errorRecord({ stage: 'unhandled', message: e.message, stack: e.error instanceof Error ? e.error.stack : undefined }));
  };
  const onRejection = (e: PromiseRejectionEvent) => {
    const reason = e.reason as unknown;
    clientReports.report(errorRecord({
      stage: 'unhandled', message: reason instanceof Error ? reason.message : String(reason),
      stack: reason instanceof Error ? reason.stack : undefined,
    }));
  };
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  const stop = cloudSession.state.subscribe(follow);
  follow();
  return () => {
    stop();
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
    clearInterval(check);
    if (timer) clearTimeout(timer);
  };
}
