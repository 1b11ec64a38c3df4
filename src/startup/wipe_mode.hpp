#pragma once
// The wipe mode: a copy of the program started by device removal waits for
// the application to end, then removes what the program keeps on the device,
// repeating while anything failed, and reports.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "novra-stores/wipe.hpp"
#include "platform/process_alive.hpp"
#include "src/startup/wipe_args.hpp"

namespace novra::app::startup {

std::string wipe_report_text(const stores::WipeReport& report);

struct WipeHooks {
  std::function<stores::WipeReport()> pass;                         // one full-scope pass
  std::function<bool(std::uint32_t)> alive = platform::process_alive;
  std::function<void(std::chrono::milliseconds)> sleep{};           // defaults to this thread's sleep
  std::function<std::chrono::steady_clock::time_point()> now{};     // defaults to steady_clock
};

// Waits up to 30 s for `after_pid`, runs passes until none fails (at most
// 11), writes the report to standard error and to `report_path`. True when
// failures or refusals remain.
bool wipe_after_exit(const WipeArgs& args, WipeHooks hooks);

// The pass over this machine's folders for the application `identifier`.
stores::WipeReport wipe_pass(const std::string& identifier);

}  // namespace novra::app::startup
