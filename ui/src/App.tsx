// The main window's root: the start-up gate picks the full-window screen.
import { Suspense, lazy, useEffect, useState } from 'react';
import { cloudSession } from './session/cloud_session';
import { refreshTeamSession, teamSession } from './session/team_server';
import { useObservable } from './session/use_observable';
import { KEYS } from './storage/keys';
import { readKey } from './storage/local_store';
import { startupGate } from './shell/gate';
import { Splash } from './screens/Splash';
import { SignIn } from './screens/SignIn';
import { gateTick } from './shell/gate_tick';
import { RequiredUpdate } from './screens/RequiredUpdate';
import { Blocked } from './screens/Blocked';
import { accountState } from './session/account_state';
import { updateBlocksHub, updateState } from './updates/update_state';
import { fullWindowScreen, lostActiveCompany } from './shell/screen_choice';
import { OtherCompanies } from './screens/OtherCompanies';
import { introPending, markIntroSeen } from './session/studio_move';
import { markFirstScreen, sdkInstalled, whenIdle } from './shell/page_ready';
import { previewMode } from './shell/first_screen';

// The intro is loaded only when it is shown.
const LaunchIntro = lazy(() => import('./intro/LaunchIntro').then((m) => ({ default: m.LaunchIntro })));

// The hub and its overlays load once the first screen is up (the chip host
// SDK before them), so that a signed-out start runs no more code than the
// sign-in screen needs. No Suspense boundary waits for them: one above the
// hub would take it down whenever something inside it suspends.
type SignedInModule = typeof import('./signed_in');
let signedInModule: SignedInModule | null = null;
let signedInLoading: Promise<SignedInModule> | null = null;
function loadSignedIn(): Promise<SignedInModule> {
  signedInLoading ??= sdkInstalled()
    .then(() => import('./signed_in'))
    .then((m) => (signedInModule = m));
  return signedInLoading;
}

function useSignedIn(wanted: boolean): SignedInModule | null {
  const [loaded, setLoaded] = useState(signedInModule);
  useEffect(() => {
    if (loaded || !wanted) return;
    let live = true;
    void loadSignedIn().then((m) => {
      if (live) setLoaded(m);
    });
    return () => {
      live = false;
    };
  }, [loaded, wanted]);
  return loaded;
}

// Re-runs the gate on focus, on visibility changes and every minute.
function useGateTicks(): number {
  const [tick, setTick] = useState(0);
  useEffect(() => {
    const bump = () => {
      refreshTeamSession();
      setTick((t) => t + 1);
    };
    const timer = setInterval(bump, 60_000);
    window.addEventListener('focus', bump);
    document.addEventListener('visibilitychange', bump);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', bump);
      document.removeEventListener('visibilitychange', bump);
    };
  }, []);
  return tick;
}

export function App() {
  useGateTicks();
  useObservable(gateTick);
  const cloud = useObservable(cloudSession.state);
  const team = useObservable(teamSession);
  const update = useObservable(updateState);
  const account = useObservable(accountState);
  const intro = useObservable(introPending);
  const active = cloud.status === 'signedIn' ? cloud.companies?.find((c) => c.org_id === cloud.activeOrgId) ?? null : null;
  const onboardedKey = KEYS.onboardedPrefix + (team.user ?? '__anon__');
  const gate = startupGate({
    preview: previewMode(),
    teamSignedIn: team.signedIn,
    mustChangePassword: team.mustChangePassword,
    onboarded: readKey(onboardedKey) === '1',
    cloud,
    activeRole: active?.role ?? null,
    setupCompleted: active?.setup_completed !== false,
  });

  useEffect(() => {
    document.getElementById('splash')?.remove();
  }, []);

  const screen = fullWindowScreen({
    gate: gate.kind,
    updateBlocks: updateBlocksHub(update),
    blocked: cloud.status === 'signedIn' && account.userBlocked && account.userId === cloud.userId,
    lostCompany: lostActiveCompany(cloud, cloud.userId ? readKey(KEYS.cloudOrgPrefix + cloud.userId) : null),
    introPending: intro,
  });

  const signedIn = useSignedIn(screen === 'hub');
  const settled = screen !== 'splash';
  useEffect(() => {
    if (!settled) return;
    // Once the first screen that is not the splash is up, the rest of the
    // page's code loads when the page is idle.
    markFirstScreen();
    whenIdle(() => void loadSignedIn());
  }, [settled]);

  switch (screen) {
    case 'requiredUpdate':
      return <RequiredUpdate />;
    case 'blocked':
      return <Blocked supportEmail={account.supportEmail} />;
    case 'otherCompanies':
      return <OtherCompanies />;
    case 'intro':
      return (
        <Suspense fallback={<Splash label="Loading the intro" />}>
          <LaunchIntro onDone={markIntroSeen} />
        </Suspense>
      );
    case 'splash':
      return <Splash />;
    case 'login':
      return <SignIn />;
    case 'hub':
      break;
  }
  if (!signedIn) return <Splash />;
  return <signedIn.SignedIn gate={gate} cloud={cloud} />;
}
