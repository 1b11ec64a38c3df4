// Which full-window screen the main page shows; the first match wins.
import type { CloudState } from '../session/cloud_session';
import type { GateKind } from './gate';

export type FullWindowScreen = 'requiredUpdate' | 'blocked' | 'otherCompanies' | 'intro' | 'splash' | 'login' | 'hub';

export interface ScreenInputs {
  gate: GateKind;
  updateBlocks: boolean;
  blocked: boolean;
  lostCompany: boolean;
  introPending: boolean;
}

export function fullWindowScreen(i: ScreenInputs): FullWindowScreen {
  if (i.updateBlocks && i.gate === 'hub') return 'requiredUpdate';
  if (i.blocked) return 'blocked';
  if (i.lostCompany && i.gate === 'hub') return 'otherCompanies';
  if (i.introPending) return 'intro';
  return i.gate;
}

// The user's company (the active one, else the one remembered for the user)
// is missing from the loaded company list: the user is no longer a member.
// Loading the companies drops an active company that left the list, so the
// remembered one is what still names it then.
export function lostActiveCompany(
  cloud: Pick<CloudState, 'status' | 'companies' | 'activeOrgId'>,
  remembered: string | null,
): boolean {
  if (cloud.status !== 'signedIn' || cloud.companies === null) return false;
  const mine = cloud.activeOrgId ?? remembered;
  return mine !== null && !cloud.companies.some((c) => c.org_id === mine);
}
