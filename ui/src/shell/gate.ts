// The start-up gate: which full-window screen the main page shows, and what
// lies over the hub.
import type { CloudState } from '../session/cloud_session';

export type GateKind = 'splash' | 'login' | 'hub';
export type GateOverlay = 'none' | 'companyPicker' | 'companySetup' | 'firstRun';

export interface GateDecision {
  kind: GateKind;
  overlay: GateOverlay;
  passwordOnly: boolean;
}

export interface GateInputs {
  preview: boolean;
  teamSignedIn: boolean;
  mustChangePassword: boolean;
  onboarded: boolean;
  cloud: Pick<CloudState, 'status' | 'companies' | 'activeOrgId' | 'setupDeferred' | 'reopenStep'>;
  activeRole: string | null;
  setupCompleted: boolean;
}

const decide = (kind: GateKind, overlay: GateOverlay = 'none', passwordOnly = false): GateDecision => ({
  kind, overlay, passwordOnly,
});

// Without a team-server session (or the preview), the gate keeps the splash
// until the cloud session's state is known.
export function gateWaits(i: Pick<GateInputs, 'preview' | 'teamSignedIn'> & { cloudStatus: CloudState['status'] }): boolean {
  return !i.preview && !i.teamSignedIn && i.cloudStatus === 'unknown';
}

export function startupGate(i: GateInputs): GateDecision {
  if (i.preview) return decide('hub');
  if (gateWaits({ preview: false, teamSignedIn: i.teamSignedIn, cloudStatus: i.cloud.status })) return decide('splash');
  if (!i.teamSignedIn && i.cloud.status !== 'signedIn') return decide('login');
  if (i.cloud.status === 'signedIn' && i.cloud.companies !== null) {
    const count = i.cloud.companies.length;
    if ((count > 1 && i.cloud.activeOrgId === null) || (count === 0 && !i.teamSignedIn)) {
      return decide('hub', 'companyPicker');
    }
    const admin = i.activeRole === 'owner' || i.activeRole === 'admin';
    const setupDue = (!i.setupCompleted && !i.cloud.setupDeferred) || i.cloud.reopenStep !== null;
    if (i.cloud.activeOrgId !== null && admin && setupDue) return decide('hub', 'companySetup');
  }
  if (i.teamSignedIn && (i.mustChangePassword || !i.onboarded)) {
    return decide('hub', 'firstRun', i.onboarded && i.mustChangePassword);
  }
  return decide('hub');
}
