#pragma once
// Starting one of the studio programs a chip may name (maya, blender,
// houdini, painter). A chip names an entry of the table, never a path or a
// command line. Bare names resolve to an absolute path through the absolute
// entries of PATH only (an empty or relative entry would run whatever the
// current folder holds); the program is started with an argument vector,
// never through a shell, in its own process group, and keeps running after
// the program ends. A reaper task on the runtime collects its exit.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/runtime.hpp"

namespace novra::webint {

struct LaunchableApp {
  std::string_view name;
  // A bare program name, or empty when `resolve` finds the executable.
  std::string_view program;
  std::function<std::optional<std::filesystem::path>()> resolve;
};

// The table entry of exactly that name.
const LaunchableApp* launchable_app(std::string_view name);

// NOVRA_PAINTER when it names an existing regular file (links followed).
std::optional<std::filesystem::path> painter_exe_path();

[[nodiscard]] std::expected<void, core::ApiError> bridge_launch_run(const LaunchableApp& app, platform::Runtime& reaper);

}  // namespace novra::webint
