#pragma once
// Schedules on a runtime whose clock the test moves: one worker thread and
// one blocking thread, so that everything due by a moment has run once a
// marker due at that moment has run. Chips are written to a private data
// root with the engine's test back end.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/caps/schedule_fire.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-log/logging.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-21 16:18:29.500 UTC, a Monday.
inline novra::caps::schedule::UtcMillis test_start() {
  using namespace std::chrono;
  return sys_days(year(2026) / December / 21) + 16h + 18min + 29s + 500ms;
}

struct PageEvents final : shell::EventSink {
  std::mutex mutex;  // guards sent
  std::vector<nlohmann::json> sent;  // engine events

  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex);
    if (name == "engine-event") sent.push_back(nlohmann::json::parse(payload));
  }
  void emit_to(std::span<const std::string>, std::string_view name, std::string payload) override { emit(name, std::move(payload)); }
  void post_to_main(std::function<void()> work) override { work(); }

  std::vector<nlohmann::json> plugin_events() {
    std::lock_guard lock(mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : sent)
      if (e.value("type", "") == "pluginEvent") out.push_back(e);
    return out;
  }
};

// Records are kept for the whole process: each fixture logs a marker of its
// own and looks only at what came after it.
inline std::string log_marker() {
  static std::atomic<int> next{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string marker = fmt::format("test start {}.{} #{}", info->test_suite_name(), info->name(), next++);
  log::log_event(log::LogLevel::warn, "schedule-test", marker);
  return marker;
}

// The "<LEVEL> <message>" of "caps.schedule" records after `marker` that mention `needle`.
inline std::vector<std::string> schedule_log_since(const std::string& marker, std::string_view needle) {
  std::vector<std::string> out;
  for (const log::LogRecord& r : log::log_ring().newest(log::kLogRingCapacity)) {
    if (r.module == "schedule-test" && r.message == marker) out.clear();
    else if (r.module == "caps.schedule" && r.message.find(needle) != std::string::npos) out.push_back(r.level + " " + r.message);
  }
  return out;
}

class ScheduleFixture : public ::testing::Test {
 protected:
  ScheduleFixture() : env_("NOVRA_DATA_DIR", (dir_.path() / "data").c_str()) {
    log::logging_init();
    marker_ = log_marker();
    fs::create_directories(dir_.path() / "data");
    managed_.manage(state_);
    app_.chip_grants = [state = state_](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
  }

  // A chip with the test back end; `enabled` puts it in the active list;
  // `wasm_extra` adds to its manifest's `wasm` section.
  void chip(const std::string& id, std::vector<std::string> grants, bool enabled = true, nlohmann::json wasm_extra = {}) {
    const fs::path folder = stores::plugins_dir() / id / "1.0.0";
    fs::create_directories(folder);
    novra::testing::write_file(folder / "index.html", "<!doctype html>");
    fs::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm", fs::copy_options::overwrite_existing);
    nlohmann::json manifest = {{"schemaVersion", 1}, {"id", id}, {"version", "1.0.0"}, {"engineApiRange", "0.28.0"},
                               {"entry", {{"ui", "index.html"}, {"wasm", "logic.wasm"}}},
                               {"wasm", {{"exports", {"count", "fail", "echo", "spin"}}, {"capabilities", nlohmann::json::array()}}},
                               {"capabilities", {{"grants", grants}}}};
    for (auto& [k, v] : wasm_extra.items()) manifest["wasm"][k] = v;
    novra::testing::write_file(folder / "manifest.json", manifest.dump());
    state_->installed->value = plugins::plugins_scan_dirs();
    if (!state_->plugin_host) state_->plugin_host = std::make_shared<plugins::PluginHost>(stores::plugins_data_dir(), nullptr);
    if (enabled) {
      std::lock_guard lock(state_->shared->modules.mutex);
      state_->shared->modules.value.file.modules.push_back(stores::ActiveModule{id, std::nullopt});
    }
  }

  // Moves the clock and waits until everything due by then has run.
  void advance(std::chrono::milliseconds by) {
    clock_.advance(by);
    settle();
  }
  void settle() {
    auto timers_done = std::make_shared<std::promise<void>>();
    runtime_.call_at(clock_.now(), [timers_done] { timers_done->set_value(); });
    ASSERT_EQ(timers_done->get_future().wait_for(30s), std::future_status::ready);
    // The blocking pool's one thread takes its jobs in order.
    auto blocking_done = runtime_.run_blocking([] {});
    ASSERT_EQ(blocking_done.wait_for(30s), std::future_status::ready);
  }

  std::vector<std::string> schedule_log(std::string_view needle) const { return schedule_log_since(marker_, needle); }

  std::int64_t ms_since_start(std::int64_t at) const { return at - test_start().time_since_epoch().count(); }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  std::string marker_;
  PageEvents events_;
  ManagedState managed_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  ::novra::app::testing::OwnedTaskRuntime tasks_;
  AppHandle app_{&events_, &managed_, tasks_.get()};
  platform::ManualClock clock_;
  novra::caps::schedule::FollowingWallClock wall_{clock_, test_start()};
  platform::Runtime runtime_{platform::RuntimeOptions{1, 1, &clock_}};
  ScheduleRegistry registry_{schedule_env(&app_, runtime_, wall_)};
};

}  // namespace novra::app::caps::testing
