// The cloud account's standing in the active (or remembered) company, from
// "my_account_state": whether the user is blocked and where to ask for help.
import { cloudSession, type CloudState } from './cloud_session';
import { api } from '../engine/api';
import { errorMessage } from '../engine/errors';
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { Observable } from './observable';

export interface AccountState {
  userId: string | null;
  orgId: string | null;
  userBlocked: boolean;
  supportEmail: string | null;
  error: string | null;
}

const EMPTY: AccountState = { userId: null, orgId: null, userBlocked: false, supportEmail: null, error: null };
export const accountState = new Observable<AccountState>(EMPTY);

function target(s: CloudState): { userId: string; orgId: string | null } | null {
  if (s.status !== 'signedIn' || !s.userId) return null;
  return { userId: s.userId, orgId: s.activeOrgId ?? readKey(KEYS.cloudOrgPrefix + s.userId) };
}

export async function reloadAccountState(): Promise<void> {
  const t = target(cloudSession.state.get());
  if (!t) {
    accountState.set(EMPTY);
    return;
  }
  try {
    const answer = (await api.cloud.rpc({ name: 'my_account_state', args: t.orgId ? { p_org: t.orgId } : {} })) as
      { userBlocked?: unknown; supportEmail?: unknown } | null;
    const now = target(cloudSession.state.get());
    if (!now || now.userId !== t.userId || now.orgId !== t.orgId) return;
    accountState.set({
      ...t, userBlocked: answer?.userBlocked === true,
      supportEmail: typeof answer?.supportEmail === 'string' ? answer.supportEmail : null, error: null,
    });
  } catch (failure) {
    accountState.set({ ...accountState.get(), error: errorMessage(failure) });
  }
}

// Reloads when the user, the company or the presence of the company list
// changes, every five minutes (a fifth either way), and on window focus.
export function followAccountState(): void {
  let last = '';
  cloudSession.state.subscribe(() => {
    const s = cloudSession.state.get();
    const key = [s.status, s.userId, s.activeOrgId, s.companies === null].join('|');
    if (key === last) return;
    last = key;
    void reloadAccountState();
  });
  const tick = () => setTimeout(() => {
    void reloadAccountState();
    tick();
  }, 300_000 * (0.8 + Math.random() * 0.4));
  tick();
  window.addEventListener('focus', () => void reloadAccountState());
}
