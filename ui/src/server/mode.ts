// Which backend answers the interface: the team server while its session
// lives, the cloud while a cloud company is active and no team-server
// session exists, else none.
import { cloudSession } from '../session/cloud_session';
import { readTeamSession, serverUrl } from '../session/team_server';

export type Mode = 'team' | 'cloud' | 'none';

export function currentMode(): Mode {
  if (readTeamSession().signedIn) return 'team';
  const s = cloudSession.state.get();
  return s.status === 'signedIn' && s.activeOrgId ? 'cloud' : 'none';
}

export function backendKey(): string | null {
  const mode = currentMode();
  if (mode === 'team') return `studio:${serverUrl()}`;
  if (mode === 'cloud') return `cloud:${cloudSession.state.get().activeOrgId}`;
  return null;
}
