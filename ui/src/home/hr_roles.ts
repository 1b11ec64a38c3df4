// The teams the signed-in user leads, from the stored roles record.
import { KEYS } from '../storage/keys';
import { readJson } from '../storage/local_store';

export function teamLeadOf(): string[] {
  const r = readJson<{ teamLeadOf?: { teams?: unknown; subTeams?: unknown } } | null>(KEYS.serverRoles, null);
  const lists = [r?.teamLeadOf?.teams, r?.teamLeadOf?.subTeams];
  return [...new Set(lists.flatMap((l) => (Array.isArray(l) ? l.filter((t): t is string => typeof t === 'string') : [])))];
}
