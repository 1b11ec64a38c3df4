#pragma once
// The command line of the local-data wipe mode. The mode is chosen by
// "--wipe-local-data" anywhere after the program's own path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace novra::app::startup {

struct WipeArgs {
  std::optional<std::string> report_path;
  std::optional<std::uint32_t> after_pid;
  bool operator==(const WipeArgs&) const = default;
};

// `args` holds every argument, the program's path first.
bool wipe_mode_selected(const std::vector<std::string>& args);
// Left to right: "--wipe-report" and "--after-pid" each consume the next
// argument, a later one replacing an earlier; everything else is passed over.
WipeArgs parse_wipe_args(const std::vector<std::string>& args);
// Decimal digits with an optional leading "+", at most 4294967295.
std::optional<std::uint32_t> parse_process_id(std::string_view text);

}  // namespace novra::app::startup
