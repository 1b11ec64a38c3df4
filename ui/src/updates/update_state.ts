// The page's update state: checks, the download, and the install.
import { callUnmapped, onChannel } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { hasEngine } from '../engine/ipc';
import { KEYS } from '../storage/keys';
import { readKey, writeKey } from '../storage/local_store';
import { Observable } from '../session/observable';

export type UpdatePhase = 'idle' | 'checking' | 'upToDate' | 'downloading' | 'ready' | 'installing' | 'error';

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
}

export interface UpdateState {
  phase: UpdatePhase;
  available: UpdateInfo | null;
  progress: { downloaded: number; total: number } | null;
  error: string | null;
  installError: string | null;
  lastCheckedMs: number | null;
  // After a failed install the user may go on without the update for this
  // run of the program, so that a broken installer cannot lock them out.
  deferredThisRun: boolean;
}

const stored = Number(readKey(KEYS.appUpdateLastChecked));
export const updateState = new Observable<UpdateState>({
  phase: 'idle', available: null, progress: null, error: null, installError: null,
  lastCheckedMs: Number.isFinite(stored) && stored > 0 ? stored : null, deferredThisRun: false,
});

const patch = (p: Partial<UpdateState>) => updateState.set({ ...updateState.get(), ...p });

// Whether the required-update screen covers the hub.
export function updateBlocksHub(s: UpdateState): boolean {
  return (s.phase === 'ready' || s.phase === 'installing') && !s.deferredThisRun;
}

let checking = false;
export async function checkForUpdate(silent: boolean): Promise<void> {
  const s = updateState.get();
  if (checking || s.phase === 'installing' || !hasEngine()) return;
  checking = true;
  const wasReady = s.phase === 'ready';
  if (!wasReady) patch({ phase: 'checking', error: null });
  try {
    const answer = (await callUnmapped('app_update_check')) as Partial<UpdateInfo> | null;
    const now = Date.now();
    writeKey(KEYS.appUpdateLastChecked, String(now));
    if (!answer || typeof answer.version !== 'string') {
      if (!wasReady) patch({ phase: 'upToDate', lastCheckedMs: now });
      return;
    }
    const info: UpdateInfo = {
      version: answer.version, currentVersion: String(answer.currentVersion ?? ''), notes: String(answer.notes ?? ''),
    };
    if (wasReady && updateState.get().available?.version === info.version) return;
    patch({ phase: 'downloading', available: info, progress: { downloaded: 0, total: 0 }, lastCheckedMs: now });
    const stop = await onChannel('appUpdateProgress', (p) => {
      const { downloaded, total } = (p ?? {}) as { downloaded?: number; total?: number };
      patch({ progress: { downloaded: Number(downloaded) || 0, total: Number(total) || 0 } });
    });
    try {
      await callUnmapped('app_update_download');
    } finally {
      stop();
    }
    patch({ phase: 'ready', installError: null });
  } catch (failure) {
    if (wasReady) patch({ phase: 'ready' });
    else if (silent) patch({ phase: 'idle' });
    else patch({ phase: 'error', error: `Couldn’t check for updates: ${errorMessage(failure)}` });
  } finally {
    checking = false;
  }
}

export async function installUpdate(): Promise<void> {
  patch({ phase: 'installing', installError: null, deferredThisRun: false });
  try {
    await callUnmapped('app_update_install_restart');
  } catch (failure) {
    const text = errorMessage(failure);
    patch({ phase: 'ready', installError: text.trim() !== '' ? text : 'the installer stopped without saying why' });
  }
}

export function continueWithoutUpdate(): void {
  patch({ deferredThisRun: true });
}

// The first check 30 s plus up to 60 s after the hub shows, then every six
// hours with a spread of a fifth either way. Returns the function that stops.
export function startUpdateSchedule(): () => void {
  let timer = setTimeout(function run() {
    void checkForUpdate(true);
    timer = setTimeout(run, 6 * 3600_000 * (0.8 + Math.random() * 0.4));
  }, 30_000 + Math.random() * 60_000);
  return () => clearTimeout(timer);
}
