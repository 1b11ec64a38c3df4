import type { CloudState } from '../session/cloud_session';
import type { TeamSession } from '../session/team_server';

// The active cloud company's name, else the company server, else a plain name.
export function workspaceName(cloud: CloudState, team: TeamSession): string {
  const active = cloud.status === 'signedIn' ? cloud.companies?.find((c) => c.org_id === cloud.activeOrgId) : undefined;
  if (active) return active.name ?? 'Your workspace';
  if (team.signedIn) return 'Company server';
  return 'Your workspace';
}

export function initials(text: string): string {
  const parts = text.replace(/@.*/, '').split(/[\s._-]+/).filter(Boolean);
  return (parts.slice(0, 2).map((p) => p[0]!.toUpperCase()).join('') || '?');
}
