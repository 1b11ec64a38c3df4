// The bell's update notice is "app-update-" + version. Earlier builds named it
// "update-ready-" + version, and a user may have read or dismissed that one:
// those marks carry over to the new id so the notice does not come back.
import { readJson, writeKey } from '../storage/local_store';
import { DISMISSED_KEY, READ_KEY } from './centre';

export const updateNoticeId = (version: string) => `app-update-${version}`;
const formerId = (version: string) => `update-ready-${version}`;

export function carryFormerUpdateMarks(version: string): void {
  for (const key of [READ_KEY, DISMISSED_KEY]) {
    const held = readJson<unknown>(key, []);
    if (!Array.isArray(held)) continue;
    const id = updateNoticeId(version);
    if (held.includes(formerId(version)) && !held.includes(id)) writeKey(key, JSON.stringify([...held, id]));
  }
}
