// Every hardware profile read while signed in to the team server is sent to
// it as this device's record. A failed send changes nothing on the screen.
import { teamSession } from '../session/team_server';
import { putDeviceRecord } from '../server/pairing';

export function sendDeviceRecord(profile: unknown, send: (p: unknown) => Promise<unknown> = putDeviceRecord): boolean {
  if (!teamSession.get().signedIn || !profile || typeof profile !== 'object') return false;
  send(profile).catch(() => {});
  return true;
}
