// The page's one notification centre and feed, following the backends: the
// feed runs while the team server or a cloud company answers, and restarts
// when either appears.
import { server } from '../server/team_client';
import { currentMode } from '../server/mode';
import { serverUrl, teamSession } from '../session/team_server';
import { cloudSession } from '../session/cloud_session';
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { vpnBlockReason } from '../server/vpn_gate';
import type { ServerNotification } from '../server/team_client';
import { NotificationCentre } from './centre';
import { desktopNotice } from './desktop_notice';
import { NotificationFeed, type FeedDeps } from './feed';
import { MuteSync } from './mute_sync';
import { cloudClient } from '../cloud/cloud_client';

export const notificationCentre = new NotificationCentre(() => server.notifications);

export function streamUrl(base: string, token: string | null): string {
  return `${base}/v1/notifications/stream${token ? `?token=${encodeURIComponent(token)}` : ''}`;
}

const openStream: FeedDeps['openStream'] = (on) => {
  if (typeof EventSource === 'undefined' || vpnBlockReason()) return null;
  const source = new EventSource(streamUrl(serverUrl(), readKey(KEYS.serverToken)));
  source.addEventListener('open', () => on.open());
  source.addEventListener('notification', (e) => {
    try {
      on.notification(JSON.parse((e as MessageEvent<string>).data) as ServerNotification);
    } catch {
      // a line that is not a notification is skipped
    }
  });
  source.addEventListener('catalog', () => on.catalog());
  return { close: () => source.close() };
};

const catalogListeners = new Set<() => void>();
export function onCatalogEvent(listener: () => void): () => void {
  catalogListeners.add(listener);
  return () => catalogListeners.delete(listener);
}

export const notificationFeed = new NotificationFeed(notificationCentre, {
  mode: currentMode,
  list: () => server.notifications.list(),
  openStream,
  desktopNotice,
  refreshCatalog: () => {
    for (const l of Array.from(catalogListeners)) l();
  },
  hidden: () => typeof document !== 'undefined' && document.visibilityState === 'hidden',
});

export const muteSync = new MuteSync({
  get: () => cloudClient.companyCall('notif_mutes_get'),
  set: (list) => cloudClient.companyCall('notif_mutes_set', { p_plugins: list }),
  local: () => notificationCentre.muted.get(),
  setLocal: (list) => notificationCentre.setMutedList(list),
  context: () => {
    const s = cloudSession.state.get();
    return currentMode() === 'cloud' && s.status === 'signedIn' && s.userId && s.activeOrgId ? { user: s.userId, org: s.activeOrgId } : null;
  },
});

// Syncs the mutes once per cloud user and company, then sends local changes.
function followMuteSync(): () => void {
  let last = '';
  const follow = () => {
    const s = cloudSession.state.get();
    const key = currentMode() === 'cloud' && s.status === 'signedIn' ? `${s.userId}|${s.activeOrgId}` : '';
    if (key === last) return;
    last = key;
    muteSync.forget();
    if (key !== '') void muteSync.sync();
  };
  let mutes = JSON.stringify(notificationCentre.muted.get());
  const stops = [
    cloudSession.state.subscribe(follow),
    teamSession.subscribe(follow),
    notificationCentre.muted.subscribe(() => {
      const now = JSON.stringify(notificationCentre.muted.get());
      if (now === mutes) return;
      mutes = now;
      muteSync.localChanged();
    }),
  ];
  follow();
  return () => {
    for (const s of stops) s();
  };
}

export function followNotifications(): () => void {
  const stopMutes = followMuteSync();
  let last = '';
  const follow = () => {
    const mode = currentMode();
    const key = mode === 'team' ? `team|${teamSession.get().user}` : mode === 'cloud' ? `cloud|${cloudSession.state.get().activeOrgId}` : '';
    if (key === last) return;
    last = key;
    if (key === '') notificationFeed.stop();
    else notificationFeed.restart();
  };
  const stops = [teamSession.subscribe(follow), cloudSession.state.subscribe(follow)];
  const onVisible = () => {
    if (document.visibilityState === 'visible') notificationFeed.visible();
  };
  document.addEventListener('visibilitychange', onVisible);
  follow();
  return () => {
    stopMutes();
    for (const s of stops) s();
    document.removeEventListener('visibilitychange', onVisible);
    notificationFeed.stop();
  };
}
