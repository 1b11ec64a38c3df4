// What the settings screen counts in the usage meter: each group opened and
// each search hit picked, in the hub's own bucket.
import { CORE_BUCKET } from '../usage/usage_meter';
import { usageMeter } from '../usage/usage_service';

export const groupOpenedName = (group: string) => `settings.group.${group}`;
export const searchHitName = (item: string) => `settings.search.${item}`;

export function countSettingsOpen(how: { group: string } | { hit: string }, add = usageMeter.add.bind(usageMeter)): void {
  add(CORE_BUCKET, 'group' in how ? groupOpenedName(how.group) : searchHitName(how.hit), 1);
}
