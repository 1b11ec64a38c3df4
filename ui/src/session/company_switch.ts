// Switching the signed-in user to another of their companies: a splash while
// it happens; once the cloud has taken the switch the chip windows of the old
// company are closed, the local Home layouts dropped and the page reloaded
// into the new company. A refused switch leaves everything as it was.
import { closeChipWindows } from '../shell/chip_windows';
import { keysWithPrefix, removeKey } from '../storage/local_store';
import { cloudSession } from './cloud_session';
import { Observable } from './observable';

export const HOME_LAYOUT_PREFIX = 'novra.home.layout.';

// The name of the company being opened, while a switch runs.
export const switchingTo = new Observable<string | null>(null);

export interface SwitchDeps {
  choose: (orgId: string) => Promise<void>;
  closeWindows: () => Promise<unknown>;
  purge: () => void;
  reload: () => void;
}

export function purgeHomeLayouts(): void {
  for (const key of keysWithPrefix(HOME_LAYOUT_PREFIX)) removeKey(key);
}

const realDeps: SwitchDeps = {
  choose: (orgId) => cloudSession.chooseCompany(orgId),
  closeWindows: () => closeChipWindows(),
  purge: purgeHomeLayouts,
  reload: () => window.location.reload(),
};

export async function switchCompany(orgId: string, name: string, deps: SwitchDeps = realDeps): Promise<void> {
  if (switchingTo.get() !== null) return;
  switchingTo.set(name);
  try {
    await deps.choose(orgId);
  } catch (failure) {
    switchingTo.set(null);
    throw failure;
  }
  await deps.closeWindows();
  deps.purge();
  deps.reload();
}
