// What follows from changes of the cloud session for the other sessions:
// one company at a time (an active cloud company ends a team-server
// session), the cloud identity goes with its company, and the company file
// server's session ends with the cloud sign-in.
import { cloudSession } from '../session/cloud_session';
import { logout } from '../session/team_server';
import { KEYS } from '../storage/keys';
import { readKey } from '../storage/local_store';
import { fileServer } from './file_server';
import { forgetCloudIdentity } from './identity';

export function followSessionRules(): () => void {
  let org: string | null | undefined;
  let signedIn = cloudSession.state.get().status === 'signedIn';
  const check = () => {
    const s = cloudSession.state.get();
    const active = s.status === 'signedIn' ? s.activeOrgId : null;
    if (active !== org) {
      if (active !== null && readKey(KEYS.serverToken) !== null) void logout();
      if (active === null && org !== undefined) forgetCloudIdentity();
      if (org !== undefined) fileServer.probeSoon();
      org = active;
    }
    const now = s.status === 'signedIn';
    if (signedIn && !now) void fileServer.disconnect();
    signedIn = now;
  };
  check();
  return cloudSession.state.subscribe(check);
}
