#include "src/startup/wipe_mode.hpp"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "novra-stores/paths.hpp"
#include "platform/known_folders.hpp"
#include "src/app/logging.hpp"

namespace novra::app::startup {

bool pid_alive(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7FFFFFFFu) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // An ended process that nobody has reaped yet is gone all the same.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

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
    const auto deadline = hooks.now() + std::chrono::seconds(30);
    while (hooks.alive(*args.after_pid) && hooks.now() < deadline) hooks.sleep(std::chrono::milliseconds(200));
  }
  stores::WipeReport report = hooks.pass();
  for (int repeat = 0; !report.failed.empty() && repeat < 10; ++repeat) {
    hooks.sleep(std::chrono::seconds(1));
    stores::WipeReport kept;
    kept.removed = std::move(report.removed);
    kept.notes = std::move(report.notes);
    stores::merge_wipe_reports(kept, hooks.pass());
    report = std::move(kept);
  }
  for (const auto& e : report.removed) log_event(LogLevel::info, "app_lib::wipe", "removed " + e);
  for (const auto& e : report.notes) log_event(LogLevel::info, "app_lib::wipe", e);
  for (const auto& e : report.failed) log_event(LogLevel::warn, "app_lib::wipe", "failed " + e);
  for (const auto& e : report.refused) log_event(LogLevel::error, "app_lib::wipe", "refused " + e);
  const std::string text = wipe_report_text(report);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (args.report_path) {
    std::ofstream out(*args.report_path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  return !report.failed.empty() || !report.refused.empty();
}

stores::WipeReport wipe_pass(const std::string& identifier) {
  stores::WipeContext c;
  c.identifier = identifier;
  c.home = platform::home_dir().value_or("");
  c.roaming = platform::roaming_app_data().value_or("");
  c.local = platform::local_app_data().value_or("");
  c.config = platform::xdg_config_home().value_or("");
  c.cache = platform::xdg_cache_home().value_or("");
  c.temp = platform::temp_dir();
  c.data_root = stores::data_root();
  c.program_data = platform::machine_wide_data();
  c.data_root_override = stores::data_root_overridden();
  return stores::wipe_local_data(c, true);
}

}  // namespace novra::app::startup
