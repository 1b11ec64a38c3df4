/*
 * Turns the program's arguments into the wipe mode choice and its two optional settings, scanning
 * from index 1 so that the program's path is never read as an option.
 */
#include "src/startup/wipe_args.hpp"

namespace novra::app::startup {

bool wipe_mode_selected(const std::vector<std::string>& args) {
  if (args.size() < 2) return false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wipe-local-data") return true;
  }
  return false;
}

std::optional<std::uint32_t> parse_process_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing: it is at most 4294967295
    // before the next step, which can reach only 42949672959.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

WipeArgs parse_wipe_args(const std::vector<std::string>& args) {
  WipeArgs out;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--wipe-report") {
      if (i + 1 < args.size()) {
        out.report_path = args[++i];
      } else {
        out.report_path.reset();
      }
    } else if (args[i] == "--after-pid") {
      if (i + 1 < args.size()) {
        // The result is assigned even when parsing fails, so a bad later value clears an earlier
        // good one.
        out.after_pid = parse_process_id(args[++i]);
      } else {
        out.after_pid.reset();
      }
    }
  }
  return out;
}

}  // namespace novra::app::startup
