// Announces a downloaded update once per version: a toast, a desktop
// notification while the window is in the background, and nothing more
// until the next version.
import { updateState } from '../updates/update_state';
import { showToast } from './Toasts';
import { desktopNotice } from '../notifications/desktop_notice';
import { notificationCentre } from '../notifications/notification_service';
import { carryFormerUpdateMarks, updateNoticeId } from '../notifications/update_notice_id';

export function announceUpdates(): () => void {
  const announced = new Set<string>();
  return updateState.subscribe(() => {
    const s = updateState.get();
    const version = s.available?.version;
    if (s.phase !== 'ready' || !version || announced.has(version)) return;
    announced.add(version);
    showToast(`Novra ${version} downloaded — restart to install`);
    // The bell keeps the notice until the user dismisses it, once per version.
    carryFormerUpdateMarks(version);
    notificationCentre.add({
      id: updateNoticeId(version), icon: 'system_update', title: 'Novra update ready',
      body: `Version ${version} — restart to install.`, target: { kind: 'core', surface: 'settings', route: 'updates' },
    });
    desktopNotice('Novra update ready', `Version ${version} — restart to install.`);
  });
}
