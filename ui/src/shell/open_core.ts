// The navigation host's openCore: a core surface with an optional
// sub-target, asked for by chips, the bell or deep links, and carried out by
// the hub that is showing.
import { navigate, type NavState } from './navigation';

export function openCoreNav(state: NavState, surface: string, target: string | null, activeTabs: readonly string[]): NavState {
  const sub = target && target.trim() !== '' ? target : null;
  switch (surface) {
    case 'settings':
      return { ...navigate(state, 'settings', activeTabs), settingsSection: sub };
    case 'companyAdmin':
      // Company administration lives in Settings, opened at the section asked for.
      return { ...navigate(state, 'settings', activeTabs), settingsSection: sub };
    case 'support':
      return { ...navigate(state, 'support', activeTabs), supportTarget: sub };
    case 'profile':
      return { ...navigate(state, state.view, activeTabs), profileOpen: true, settingsSection: sub };
    case 'tools':
      return navigate(state, 'tools', activeTabs);
    default:
      return navigate(state, 'home', activeTabs);
  }
}

type Opener = (surface: string, target: string | null) => void;
let opener: Opener | null = null;

// The hub registers itself while it is shown; the returned function
// unregisters it.
export function provideCoreOpener(open: Opener): () => void {
  opener = open;
  return () => {
    if (opener === open) opener = null;
  };
}

export function openCore(surface: string, target: string | null = null): boolean {
  if (!opener) return false;
  opener(surface, target);
  return true;
}
