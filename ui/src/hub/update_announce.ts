// Announces a downloaded update once per version: a toast, a desktop
// notification while the window is in the background, and nothing more
// until the next version.
import { updateState } from '../updates/update_state';
import { showToast } from './Toasts';

export function announceUpdates(): () => void {
  const announced = new Set<string>();
  return updateState.subscribe(() => {
    const s = updateState.get();
    const version = s.available?.version;
    if (s.phase !== 'ready' || !version || announced.has(version)) return;
    announced.add(version);
    showToast(`Novra ${version} downloaded — restart to install`);
    if (typeof Notification !== 'undefined' && Notification.permission === 'granted' && !document.hasFocus()) {
      try {
        new Notification('Novra update ready', { body: `Version ${version} — restart to install.` });
      } catch {
        // a notification that cannot be shown costs nothing
      }
    }
  });
}
