// What AI assistants may do in the company: the company's switch for them
// and for their writes, the assistants people connected, and the record of
// what they did.
import { cloudClient } from './cloud_client';

export const AUDIT_DEFAULT_LIMIT = 100;

export const agentAccess = {
  settings: () => cloudClient.companyCall('agent_settings'),
  setSettings: (enabled: boolean, writesEnabled: boolean) =>
    cloudClient.companyCall('agent_settings_set', { p_enabled: enabled, p_writes_enabled: writesEnabled }),
  connections: () => cloudClient.companyCall('agent_connections_list'),
  revokeConnection: (user: string, client: string) => cloudClient.companyCall('agent_connection_revoke', { p_user: user, p_client: client }),
  audit: (limit: number = AUDIT_DEFAULT_LIMIT) => cloudClient.companyCall('agent_audit_list', { p_limit: limit }),
};
