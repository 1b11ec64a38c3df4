// What the SDK tells a chip about the person and the page, as one plain
// value: the host page works it out from its sessions and hands it to a
// chip's frame, which holds no session of its own. Tokens are never in it.
import { cloudSession } from '../../session/cloud_session';
import { readTeamSession, serverUrl, teamSession } from '../../session/team_server';
import { currentRole, currentUser, roleChanges, roleRecord, type RoleRecord } from '../../server/identity';
import { backendKey, currentMode, type Mode } from '../../server/mode';
import { fileServer } from '../../server/file_server';
import { pageCapsEnv } from './caps';
import { storageServerId, storageStatus, type StorageStatus } from './storage_status';

export interface HostView {
  // A team-server session exists (not the token itself).
  teamSignedIn: boolean;
  mode: Mode;
  serverUrl: string;
  dataServerId: string | null;
  user: string | null;
  role: string | null;
  roles: RoleRecord;
  cloudOrgId: string | null;
  ingestOffered: boolean;
  // Where the frame's chip keeps its data, as `caps.storage` reports it.
  storage: { serverId: string | null; status: StorageStatus };
}

export function hostViewFor(chipId: string): HostView {
  return {
    teamSignedIn: readTeamSession().signedIn,
    mode: currentMode(),
    serverUrl: serverUrl(),
    dataServerId: backendKey(),
    user: currentUser(),
    role: currentRole(),
    roles: roleRecord(),
    cloudOrgId: pageCapsEnv.cloudOrg(),
    ingestOffered: pageCapsEnv.ingestOffered(),
    storage: { serverId: storageServerId(chipId), status: storageStatus(chipId) },
  };
}

// Told of every change that may change the view.
export function onHostViewChange(listener: () => void): () => void {
  const stops = [teamSession.subscribe(listener), cloudSession.state.subscribe(listener), roleChanges.subscribe(listener),
    fileServer.changes.subscribe(listener)];
  return () => {
    for (const stop of stops) stop();
  };
}
