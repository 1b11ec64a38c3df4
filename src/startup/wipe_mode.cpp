/*
 * Waits for another process if asked, runs wipe passes until one has no failures or the repeats
 * run out, then reports. Time, liveness and the pass itself come in through WipeHooks, so the loop
 * can run without real waiting or deleting.
 */
#include "src/startup/wipe_mode.hpp"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/credential_store.hpp"
#include "src/updates/wipe_pass.hpp"

namespace novra::app::startup {

std::string wipe_report_text(const stores::WipeReport& r) {
  std::string out = "Novra local-data wipe\n";
  for (const auto& e : r.removed) out += "\tremoved  " + e + "\n";
  for (const auto& e : r.notes) out += "\tnote     " + e + "\n";
  for (const auto& e : r.failed) out += "\tFAILED   " + e + "\n";
  for (const auto& e : r.refused) out += "\tREFUSED  " + e + "\n";
  out += "already absent: " + std::to_string(r.missing) + "\n";
  return out;
}

bool wipe_after_exit(const WipeArgs& args, WipeHooks hooks) {
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!hooks.now) hooks.now = [] { return std::chrono::steady_clock::now(); };
  if (args.after_pid) {
    // A process still alive at the deadline is no error; the wipe goes ahead.
    const auto deadline = hooks.now() + std::chrono::seconds(30);
    while (hooks.alive(*args.after_pid) && hooks.now() < deadline) hooks.sleep(std::chrono::milliseconds(200));
  }
  stores::WipeReport report = hooks.pass();
  // One pass above and at most ten here make eleven. Refusals do not cause a repeat.
  for (int repeat = 0; !report.failed.empty() && repeat < 10; ++repeat) {
    hooks.sleep(std::chrono::seconds(1));
    stores::WipeReport kept;
    // Only removals and notes are carried over. Failures, refusals and the absent count start
    // afresh, so entries that a later pass clears are not reported as failed.
    kept.removed = std::move(report.removed);
    kept.notes = std::move(report.notes);
    stores::merge_wipe_reports(kept, hooks.pass());
    report = std::move(kept);
  }
  const std::string text = wipe_report_text(report);
  // The extra newline goes to standard error only; the report file gets the text exactly.
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (args.report_path) {
    std::ofstream out(*args.report_path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  return !report.failed.empty() || !report.refused.empty();
}

stores::WipeReport wipe_pass(const std::string& identifier) {
  auto credentials = platform::secret_service_credential_store();
  return updates::run_wipe(nullptr, identifier, true, *credentials);
}

}  // namespace novra::app::startup
