#pragma once
// local_data_sign_out_wipe, local_data_remove_device and net_restart.
//
// Device removal signs out of the cloud, forgets the server sessions, turns
// launch at login off, runs a full-scope pass, starts a copy of the program
// that repeats the wipe once this process has gone, answers the report and
// ends the program 1.5 s later.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "novra-updates/update_error.hpp"

namespace novra::app {
class CommandTable;
}

namespace novra::app::updates {

// Starts `program` with "--wipe-local-data --after-pid <this process>" in a
// session of its own, its standard streams on /dev/null, and does not wait.
[[nodiscard]] std::expected<void, novra::updates::UpdateError> start_post_exit_wipe(const std::filesystem::path& program);

void register_wipe_commands(CommandTable& table);

}  // namespace novra::app::updates
