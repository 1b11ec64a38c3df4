// What someone signed in sees: the hub and the company overlays over it,
// loaded apart from the entry and mounted together.
import type { CloudState } from './session/cloud_session';
import type { GateDecision } from './shell/gate';
import { Hub } from './hub/Hub';
import { CompanyPicker } from './screens/CompanyPicker';
import { CompanySetup } from './screens/CompanySetup';
import { FirstRun } from './screens/FirstRun';

export function SignedIn({ gate, cloud }: { gate: GateDecision; cloud: CloudState }) {
  const active = cloud.status === 'signedIn' ? cloud.companies?.find((c) => c.org_id === cloud.activeOrgId) ?? null : null;
  return (
    <>
      <Hub />
      {gate.overlay === 'companyPicker' && <CompanyPicker />}
      {gate.overlay === 'companySetup' && active && <CompanySetup orgId={active.org_id} startAt={cloud.reopenStep} />}
      {gate.overlay === 'firstRun' && <FirstRun passwordOnly={gate.passwordOnly} />}
    </>
  );
}
