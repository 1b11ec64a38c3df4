// People, teams and the signed-in user in cloud mode: the company's database
// functions in place of the team server's /v1/me, /v1/profiles and
// /v1/teams.
import { api } from '../engine/api';
import { cloudClient } from '../cloud/cloud_client';
import { applyPhotoChange, companyImages, isCompanyImagePath } from '../cloud/company_images';
import { cloudSession } from '../session/cloud_session';
import { viaCloud } from './cloud_errors';
import { refusing } from './cloud_refusals';

type Row = Record<string, unknown>;
const call = <T = unknown>(name: string, args: Row = {}) => cloudClient.companyCall<T>(name, args);

// A person whose photo is a company image gets its address under `key`.
export async function withPhotoUrl<T>(person: T, key: 'avatarRef' | 'avatarUrl'): Promise<T> {
  const photo = person && typeof person === 'object' ? (person as Row).photoPath : undefined;
  if (!isCompanyImagePath(photo)) return person;
  const url = await companyImages.urlFor(photo);
  return url ? { ...(person as Row), [key]: url } as T : person;
}

export const withPhotoUrls = async (answer: unknown, key: 'avatarRef' | 'avatarUrl'): Promise<unknown> =>
  (Array.isArray(answer) ? Promise.all(answer.map((p: unknown) => withPhotoUrl(p, key))) : answer);

// The fields of a profile the person may change about themselves.
const MY_FIELDS = ['displayName', 'status', 'title', 'interests', 'desiredToLearn', 'portfolioUrl', 'portfolioAssets', 'personalEmail'];
export function myDetailsPatch(profile: Row): Row {
  return Object.fromEntries(MY_FIELDS.filter((k) => profile[k] !== undefined).map((k) => [k, profile[k]]));
}

// What an administrator's change of a person carries: not the storage
// allowance nor the device, which the cloud does not keep per person.
export function adminPatch(patch: Row): Row {
  const rest = { ...patch };
  delete rest.storageTb;
  delete rest.device;
  return rest;
}

export const cloudPeople = {
  me: () => viaCloud(async () => withPhotoUrl(await call('get_me'), 'avatarRef')),
  listProfiles: () => viaCloud(async () => withPhotoUrls(await call('list_profiles'), 'avatarRef')),
  mySkills: () => viaCloud(() => call('my_skills')),
  teamDirectory: { list: () => viaCloud(() => call('team_directory')) },
  // The photo goes first (a new picture uploaded, an emptied one removed),
  // then the rest of the profile.
  updateMe: (profile: Row) => viaCloud(async () => {
    const orgId = cloudSession.state.get().activeOrgId ?? '';
    if (profile.avatarRef !== undefined) {
      const current = profile.avatarRef === '' ? ((await call<Row | null>('get_me'))?.photoPath ?? null) : null;
      await applyPhotoChange(orgId, profile.avatarRef, current, {
        uploadAsset: (args) => api.cloud.uploadAsset(args),
        companyCall: (name, args) => call(name, args),
      });
    }
    return call('update_my_details', { p_patch: myDetailsPatch(profile) });
  }),
  adminUpdate: (handle: string, patch: Row) => viaCloud(() => call('admin_update_person', { p_handle: handle, p_patch: adminPatch(patch) })),
  adminDeleteUser: (handle: string) => viaCloud(() => call('remove_person', { p_handle: handle })),
  adminCreateUser: refusing('adminCreateUser'),
  resetPassword: refusing('resetPassword'),
  renameUser: refusing('renameUser'),
  // The company's sub-teams, as the team server's /v1/teams lists a
  // studio's teams.
  teams: {
    list: () => viaCloud(() => call('list_sub_teams')),
    create: (name: string, description = '') =>
      viaCloud(() => call('create_team', { p_name: name, p_description: description, p_sub: true })),
    update: (id: string, patch: Row) => viaCloud(() => call('update_team', { p_id: id, p_patch: patch })),
    remove: (id: string) => viaCloud(() => call('delete_team', { p_id: id })),
    setLead: (id: string, username: string | null) => viaCloud(() => call('set_team_lead', { p_id: id, p_handle: username })),
  },
};
