#pragma once
// The upload commands of the web interface: cloud_upload_small (raw body),
// cloud_upload_create, cloud_upload_chunk (raw body) and cloud_upload_offset,
// on the program's cloud context (managed state).

#include "novra-cloud/upload_sessions.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::cloud {

using namespace novra::cloud;

void register_cloud_upload_commands(CommandTable& table);

}  // namespace novra::app::cloud
