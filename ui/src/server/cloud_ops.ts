// The cloud forms of the team-server client's operations, by the same area
// and operation names, for the entry points to pick in cloud mode.
import { cloudAdmin, cloudServerSettings } from './cloud_admin';
import {
  cloudChipTrash, cloudCompanyRequests, cloudFlowOwner, cloudModules, cloudPluginBlobs, cloudPluginDataAcl, cloudPluginDataDelete,
} from './cloud_chips';
import { cloudFlow } from './cloud_flow';
import { cloudPeople } from './cloud_people';
import { cloudPluginFiles } from './cloud_plugin_files';

export const cloudOps = {
  ...cloudPeople,
  adminGetSettings: cloudServerSettings.get,
  adminPutSettings: cloudServerSettings.put,
  admin: cloudAdmin,
  modules: cloudModules,
  pluginBlobs: cloudPluginBlobs,
  pluginData: { setAcl: cloudPluginDataAcl, delete: cloudPluginDataDelete },
  chipTrash: cloudChipTrash,
  companyRequests: cloudCompanyRequests,
  pluginFiles: cloudPluginFiles,
  flow: cloudFlow,
  flowOwner: cloudFlowOwner,
};

export type CloudOps = typeof cloudOps;
