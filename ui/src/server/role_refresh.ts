// Refreshes the person's role and roles record from whichever backend
// answers; failures leave everything as it was.
import { cloudClient } from '../cloud/cloud_client';
import { cloudSession } from '../session/cloud_session';
import { KEYS } from '../storage/keys';
import { writeKey } from '../storage/local_store';
import { jsonRequest } from './http_core';
import { storeCloudIdentity, storeTeamRoles } from './identity';
import { currentMode } from './mode';

export async function refreshRoles(): Promise<void> {
  try {
    const mode = currentMode();
    if (mode === 'cloud') {
      const org = cloudSession.state.get().activeOrgId!;
      const me = await cloudClient.companyCall<{ id?: unknown; role?: unknown; roles?: unknown }>('get_me');
      if (me && typeof me === 'object') storeCloudIdentity(org, me);
      return;
    }
    if (mode !== 'team') return;
    const me = await jsonRequest<{ role?: unknown; roles?: unknown } | null>('team', '/v1/me');
    if (me && typeof me === 'object') storeTeamRoles(me.role, me.roles);
    const settings = await jsonRequest<{ sessionTimeoutMins?: unknown } | null>('team', '/v1/settings/public').catch(() => null);
    const mins = settings?.sessionTimeoutMins;
    if (typeof mins === 'number' && mins > 0) writeKey(KEYS.serverIdleMins, String(mins));
  } catch {
    // the next refresh tries again
  }
}
