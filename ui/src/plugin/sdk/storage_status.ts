// Where a chip's data lives, as the chip asks about it: the company file
// server for chips that keep their data with the company in cloud mode,
// else the team server or the cloud.
import { cloudSession } from '../../session/cloud_session';
import { backendKey, currentMode } from '../../server/mode';
import { fileServer } from '../../server/file_server';
import { currentRole } from '../../server/identity';
import { usesCompanyStorage } from '../../server/team_client';

export interface StorageStatus {
  state: 'connected' | 'unreachable' | 'signed-out' | 'not-paired' | 'none';
  companyName: string | null;
  url: string | null;
  lastSeenAt: number | null;
  canSetUp: boolean;
}

export function storageServerId(chipId: string): string | null {
  if (usesCompanyStorage(chipId)) {
    const s = fileServer.session();
    return s ? `storage:${s.url}` : null;
  }
  return backendKey();
}

export function storageStatus(chipId: string): StorageStatus {
  const session = fileServer.session();
  const company = cloudSession.activeCompany();
  let state: StorageStatus['state'];
  if (usesCompanyStorage(chipId)) {
    if (session) state = fileServer.isUnreachable() ? 'unreachable' : 'connected';
    else state = fileServer.configured() ? 'signed-out' : 'not-paired';
  } else {
    const mode = currentMode();
    state = mode === 'team' ? 'connected' : mode === 'cloud' ? 'not-paired' : 'none';
  }
  return {
    state, companyName: typeof company?.name === 'string' ? company.name : null,
    url: session?.url ?? fileServer.configured(), lastSeenAt: fileServer.lastSeenAt(), canSetUp: currentRole() === 'admin',
  };
}

export const storageOps = {
  serverId: storageServerId,
  status: storageStatus,
  refresh: async (chipId: string) => {
    await fileServer.probe();
    return storageStatus(chipId);
  },
  onChange: (_chipId: string, listener: () => void) => fileServer.changes.subscribe(listener),
};
