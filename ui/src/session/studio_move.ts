// The record of this device's move from a team server to the cloud account.
// It is written once, on the interface's first start on the device: a
// team-server session found then is ended (the user continues in the cloud)
// and the launch intro becomes pending until it has been shown.
import { KEYS } from '../storage/keys';
import { readJson, readKey, writeKey } from '../storage/local_store';
import { Observable } from './observable';
import { logout } from './team_server';

export interface StudioMove {
  at: number;
  email: string | null;
  intro?: 'pending' | 'seen';
}

function readMove(): StudioMove | null {
  const m = readJson<unknown>(KEYS.cloudMoveFromStudio, null);
  return m && typeof m === 'object' ? (m as StudioMove) : null;
}

export const introPending = new Observable<boolean>(readMove()?.intro === 'pending');

// Writes the record when the device has none yet. Returns whether a
// team-server session was found and is being ended. Ending it this way is
// not a sign-out the user chose, so nothing local is wiped for it.
export function recordFirstStartMove(now: number = Date.now()): boolean {
  if (readKey(KEYS.cloudMoveFromStudio) !== null) return false;
  const token = readKey(KEYS.serverToken);
  if (!token) {
    writeKey(KEYS.cloudMoveFromStudio, JSON.stringify({ at: now, email: null }));
    return false;
  }
  const user = (readKey(KEYS.serverUser) ?? '').toLowerCase();
  writeKey(KEYS.cloudMoveFromStudio, JSON.stringify({ at: now, email: user.includes('@') ? user : null, intro: 'pending' }));
  introPending.set(true);
  void logout();
  return true;
}

export function markIntroSeen(): void {
  const m = readMove();
  if (m) writeKey(KEYS.cloudMoveFromStudio, JSON.stringify({ ...m, intro: 'seen' }));
  introPending.set(false);
}
