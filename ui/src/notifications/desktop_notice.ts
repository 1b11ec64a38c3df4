// Desktop notifications for what arrives while the window is in the
// background; permission is settled once per page.
import { shellOperation } from '../engine/api';

let permission: Promise<boolean> | null = null;

async function settle(): Promise<boolean> {
  try {
    if (typeof Notification === 'undefined') return false;
    if (Notification.permission !== 'default') return Notification.permission === 'granted';
    const granted = await shellOperation<boolean>('notification', 'is_permission_granted');
    if (granted) return true;
    return (await Notification.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export function desktopNotice(title: string, body: string): void {
  if (typeof document !== 'undefined' && document.hasFocus()) return;
  permission ??= settle();
  void permission.then((ok) => {
    if (!ok) return;
    try {
      new Notification(title, { body });
    } catch {
      // a notice that cannot show is dropped
    }
  });
}
