#pragma once
// The commands the table answers itself: the engine version, the host
// configuration, the device profile, the snapshot and the active-module set.
#include <optional>
#include <string>
#include <vector>

#include "novra-core/json_read.hpp"
#include "novra-stores/modules_file.hpp"

namespace novra::app {

class CommandTable;

// The `set` argument of set_active_modules: "modules" (required), "source",
// "catalogRevision" (optional); other members are ignored.
struct ActiveModuleSet {
  std::vector<stores::ActiveModule> modules;
  std::string source;
  std::optional<std::uint64_t> catalogRevision;
};
[[nodiscard]] core::json::Result<ActiveModuleSet> read_active_module_set(core::json::ValueRef v);

void register_core_commands(CommandTable& table);

}  // namespace novra::app
