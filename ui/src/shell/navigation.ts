// The hub's navigation state and how a view is reached.
export type CoreView = 'home' | 'tools' | 'settings' | 'support';
export const CORE_VIEWS: readonly string[] = ['home', 'tools', 'settings', 'support'];

export interface NavState {
  view: string;
  profileOpen: boolean;
  openChip: string | null;
  settingsSection: string | null;
  supportTarget: string | null;
  drawerOpen: boolean;
  toolsReset: number;
}

export const INITIAL_NAV: NavState = {
  view: 'home', profileOpen: false, openChip: null, settingsSection: null, supportTarget: null,
  drawerOpen: false, toolsReset: 0,
};

// A view that is neither a core view nor the tab of an active chip is Home.
export function navigate(state: NavState, view: string, activeTabs: readonly string[]): NavState {
  const shown = CORE_VIEWS.includes(view) || activeTabs.includes(view) ? view : 'home';
  return {
    ...state,
    view: shown,
    profileOpen: false,
    openChip: null,
    settingsSection: null,
    supportTarget: null,
    toolsReset: shown === 'tools' ? state.toolsReset + 1 : state.toolsReset,
  };
}

// "#support" or "#support/<sub-page>" starts the hub on Help & support.
export function initialNav(hash: string): NavState {
  const m = /^#support(?:\/(.*))?$/.exec(hash);
  if (!m) return INITIAL_NAV;
  return { ...INITIAL_NAV, view: 'support', supportTarget: m[1] ? decodeURIComponent(m[1]) : null };
}

export interface HeaderText {
  eyebrow: string | null;
  title: string;
}

export function headerText(nav: NavState, workspace: string, activeChipCount: number, chipLabel?: string): HeaderText {
  if (nav.profileOpen) return { eyebrow: 'YOUR WORKSPACE', title: 'your profile.' };
  if (nav.view === 'tools' && nav.openChip) return { eyebrow: 'YOUR TOOLS', title: chipLabel ?? nav.openChip };
  switch (nav.view) {
    case 'home':
      return { eyebrow: null, title: workspace };
    case 'tools':
      return { eyebrow: `${activeChipCount} ACTIVE CHIPS`, title: 'chips.' };
    case 'settings':
      return { eyebrow: 'PERSONAL PREFERENCES', title: 'make it yours.' };
    case 'support':
      return { eyebrow: 'HELP & SUPPORT', title: 'how can we help?' };
    default:
      return { eyebrow: workspace.toUpperCase(), title: chipLabel ?? nav.view };
  }
}
