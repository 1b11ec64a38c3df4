// Sign-out of everything: the team server when signed in, then the cloud.
import { cloudSession } from './cloud_session';
import { logout, teamSession } from './team_server';

export async function signOutEverywhere(): Promise<void> {
  if (teamSession.get().signedIn) await logout();
  if (cloudSession.state.get().status === 'signedIn') await cloudSession.signOut();
}
