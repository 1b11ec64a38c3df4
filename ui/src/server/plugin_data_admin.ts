// A chip document's access list and a chip's data statistics for its
// administrators. In cloud mode the access list goes to the cloud's chip
// data unless the chip keeps its data on the company file server; the
// statistics are the data server's alone.
import { cloudPluginDataAcl } from './cloud_chips';
import { enc, jsonRequest, type Target } from './http_core';

export interface DataRouting {
  inCloud: (chip: string) => boolean;
  target: (chip: string) => Target;
}

export function pluginDataAdminOps(routing: DataRouting) {
  return {
    setAcl: (chip: string, collection: string, id: string, acl: unknown) => {
      if (!routing.inCloud(chip)) {
        return jsonRequest(routing.target(chip), `/v1/plugin-data/${enc(chip)}/${enc(collection)}/${enc(id)}/acl`,
          { method: 'PUT', body: acl });
      }
      return cloudPluginDataAcl(chip, collection, id, acl);
    },
    adminStats: (chip: string) => jsonRequest(routing.target(chip), `/v1/plugin-data-admin/${enc(chip)}/stats`),
  };
}
