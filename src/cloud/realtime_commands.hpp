#pragma once
// The realtime commands of the web interface: join a whiteboard room (and
// wait up to 10 s for its member list), leave it, and broadcast to it. They
// reach the realtime worker only through its command channel.
#include "novra-cloud/realtime_worker.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::cloud {

using namespace novra::cloud;

// Looks up the RealtimeService in the managed state for every call.
void register_cloud_realtime_commands(CommandTable& table);

}  // namespace novra::app::cloud
