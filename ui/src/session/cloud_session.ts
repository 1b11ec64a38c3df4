// The page's view of the cloud session and the active company. The program
// holds the session itself; this follows it through cloud_session and the
// "cloudSessionChanged" engine event.
import { api } from '../engine/api';
import { toEngineApiError } from '../engine/errors';
import { onEngineEventOf } from '../engine/events';
import { KEYS } from '../storage/keys';
import { readKey, writeKey } from '../storage/local_store';
import { Observable } from './observable';
import { withRetry } from '../cloud/retry';
import { isIdempotent } from '../cloud/idempotency';

export interface Company {
  org_id: string;
  name?: string;
  role?: string;
  setup_completed?: boolean;
  [key: string]: unknown;
}

export interface CloudState {
  status: 'unknown' | 'signedIn' | 'signedOut';
  email: string | null;
  userId: string | null;
  companies: Company[] | null;
  activeOrgId: string | null;
  setupDeferred: boolean;
  reopenStep: string | null;
  loadError: string | null;
}

export const SIGNED_OUT: CloudState = {
  status: 'signedOut', email: null, userId: null, companies: null, activeOrgId: null,
  setupDeferred: false, reopenStep: null, loadError: null,
};

interface SessionAnswer {
  signedIn?: boolean;
  email?: string | null;
  userId?: string | null;
}

export interface CloudDeps {
  rpc: (name: string, args: Record<string, unknown>) => Promise<unknown>;
}

export class CloudSession {
  readonly state = new Observable<CloudState>({ ...SIGNED_OUT, status: 'unknown' });
  private freshSignIn = false;
  private started = false;
  private readonly deps: CloudDeps;

  constructor(deps: CloudDeps) {
    this.deps = deps;
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    onEngineEventOf('cloudSessionChanged', (e) => void this.apply(e.session as SessionAnswer)).catch(() => {});
    setTimeout(() => {
      if (this.state.get().status === 'unknown') this.state.set({ ...SIGNED_OUT });
    }, 3000);
    const early = typeof window !== 'undefined' ? window.__novraEarlySession : undefined;
    if (early) window.__novraEarlySession = undefined;
    (early ?? api.cloud.session()).then(
      (s) => this.apply(s as SessionAnswer),
      () => {
        if (this.state.get().status === 'unknown') this.state.set({ ...SIGNED_OUT });
      },
    );
  }

  async apply(session: SessionAnswer | null | undefined): Promise<void> {
    if (!session || session.signedIn !== true) {
      this.freshSignIn = false;
      this.state.set({ ...SIGNED_OUT });
      return;
    }
    const prev = this.state.get();
    const userId = session.userId ?? null;
    const sameUser = prev.userId === userId;
    this.state.set({
      ...prev,
      status: 'signedIn',
      email: session.email ?? null,
      userId,
      companies: sameUser ? prev.companies : null,
      activeOrgId: sameUser ? prev.activeOrgId : null,
    });
    await this.loadCompanies();
  }

  async loadCompanies(): Promise<void> {
    const before = this.state.get();
    if (before.status !== 'signedIn') return;
    const user = before.userId;
    let list: Company[];
    try {
      const answer = await this.deps.rpc('my_companies', {});
      list = Array.isArray(answer) ? (answer as Company[]).filter((c) => c && typeof c.org_id === 'string') : [];
    } catch (failure) {
      if (this.state.get().userId === user) this.state.set({ ...this.state.get(), loadError: toEngineApiError(failure).message });
      return;
    }
    const now = this.state.get();
    if (now.userId !== user || now.status !== 'signedIn') return;
    const remembered = user ? readKey(KEYS.cloudOrgPrefix + user) : null;
    const has = (id: string | null) => id !== null && list.some((c) => c.org_id === id);
    let choice: string | null = null;
    if (has(now.activeOrgId)) choice = now.activeOrgId;
    else if (!this.freshSignIn && has(remembered)) choice = remembered;
    else if (list.length === 1 && now.activeOrgId === null && !(remembered !== null && !has(remembered))) {
      choice = list[0]!.org_id;
    }
    if (choice !== null) this.freshSignIn = false;
    this.state.set({ ...now, companies: list, activeOrgId: choice, loadError: null });
    if (choice !== null && choice !== now.activeOrgId) {
      if (user) writeKey(KEYS.cloudOrgPrefix + user, choice);
      this.deps.rpc('set_active_org', { p_org: choice }).catch(() => {});
    }
  }

  async sendCode(email: string): Promise<void> {
    await api.cloud.sendCode({ email });
  }

  async verifyCode(email: string, code: string): Promise<void> {
    this.freshSignIn = true;
    try {
      const answer = (await api.cloud.verifyCode({ email, code })) as SessionAnswer;
      if (!answer || answer.signedIn !== true) this.freshSignIn = false;
      await this.apply(answer);
    } catch (failure) {
      this.freshSignIn = false;
      throw failure;
    }
  }

  async chooseCompany(orgId: string): Promise<void> {
    await this.deps.rpc('set_active_org', { p_org: orgId });
    const s = this.state.get();
    if (s.userId) writeKey(KEYS.cloudOrgPrefix + s.userId, orgId);
    this.freshSignIn = false;
    this.state.set({ ...this.state.get(), activeOrgId: orgId, setupDeferred: false });
  }

  async signOut(): Promise<void> {
    try {
      await this.apply((await api.cloud.signOut()) as SessionAnswer);
    } catch {
      await this.apply(null);
    }
  }

  deferSetup(): void {
    this.state.set({ ...this.state.get(), setupDeferred: true, reopenStep: null });
  }

  // The setup was finished: nothing is postponed or reopened any more, and
  // the active company counts as set up at once, so the setup closes even
  // before (or without) a fresh company list saying so.
  setupFinished(): void {
    const s = this.state.get();
    const companies = s.companies?.map((c) => (c.org_id === s.activeOrgId ? { ...c, setup_completed: true } : c)) ?? null;
    this.state.set({ ...s, companies, setupDeferred: false, reopenStep: null });
  }

  activeCompany(): Company | null {
    const s = this.state.get();
    if (s.status !== 'signedIn' || !s.activeOrgId) return null;
    return s.companies?.find((c) => c.org_id === s.activeOrgId) ?? null;
  }
}

export const cloudSession = new CloudSession({
  rpc: (name, args) => withRetry(() => api.cloud.rpc({ name, args }), isIdempotent(name, args)),
});
