#include "novra-webint/app_launch.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "novra-core/text.hpp"
#include "platform/find_program.hpp"
#include "platform/process_alive.hpp"
#include "platform/spawn_process.hpp"

namespace novra::webint {

std::optional<std::filesystem::path> painter_exe_path() {
  const char* given = std::getenv("NOVRA_PAINTER");
  if (!given || !*given) return std::nullopt;
  struct stat info {};
  if (::stat(given, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::filesystem::path(given);
}

const LaunchableApp* launchable_app(std::string_view name) {
  static const std::array<LaunchableApp, 4> kApps = {{
      {"maya", "maya", {}},
      {"blender", "blender", {}},
      {"houdini", "houdini", {}},
      {"painter", {}, painter_exe_path},
  }};
  for (const auto& app : kApps)
    if (app.name == name) return &app;
  return nullptr;
}

std::expected<void, core::ApiError> bridge_launch_run(const LaunchableApp& app, platform::Runtime& reaper) {
  std::filesystem::path executable;
  if (app.resolve) {
    auto found = app.resolve();
    if (!found)
      return std::unexpected(core::api_error_not_found(
          "'" + std::string(app.name) + "' is not installed on this machine (no executable at a known install location)"));
    executable = std::move(*found);
  } else {
    auto found = platform::find_program(app.program);
    if (!found)
      return std::unexpected(core::api_error_io("launch '" + std::string(app.program) +
                                                "': not found in the absolute folders of PATH"));
    executable = std::move(*found);
  }
  platform::ProcessSpec process;
  process.argv = {executable.string()};
  auto child = platform::spawn_process(process, {platform::Stdio::null, platform::Stdio::inherit, platform::Stdio::inherit});
  if (!child)
    return std::unexpected(core::api_error_io("launch '" + core::utf8_lossy(executable.string()) + "': " + child.error().text()));
  platform::reap_when_done(reaper, child->pid);
  return {};
}

}  // namespace novra::webint
