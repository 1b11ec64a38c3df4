#include "src/caps/schedule_fire.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "novra-caps/data_store.hpp"
#include "novra-caps/schedule/store.hpp"
#include "src/caps/tests/schedule_fixture.hpp"
#include "src/plugins/backend_call.hpp"

namespace novra::app::caps {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::test_start;

novra::caps::schedule::ScheduleSpec interval_spec(std::string id, std::uint64_t ms, nlohmann::json action = nullptr) {
  return novra::caps::schedule::ScheduleSpec{std::move(id), novra::caps::schedule::Timer{ms, std::nullopt}, std::move(action)};
}
novra::caps::schedule::ScheduleSpec cron_spec(std::string id, std::string cron, nlohmann::json action = nullptr) {
  return novra::caps::schedule::ScheduleSpec{std::move(id), novra::caps::schedule::Timer{std::nullopt, std::move(cron)}, std::move(action)};
}

class ScheduleTimers : public testing::ScheduleFixture {
 protected:
  void start(const std::string& chip, const novra::caps::schedule::ScheduleSpec& schedule) {
    auto timer = novra::caps::schedule::schedule_spec_validate(schedule);
    ASSERT_TRUE(timer) << timer.error().message;
    schedule_timer_register(registry_, chip, schedule, std::move(*timer));
  }

  // Milliseconds after the start of each firing's "at", with the schedule id.
  std::vector<std::string> firings() {
    std::vector<std::string> out;
    for (const auto& e : events_.plugin_events()) {
      const auto& s = e["payload"]["__novraSchedule"];
      out.push_back(e["pluginId"].get<std::string>() + "/" + s["id"].get<std::string>() + "@" +
                    std::to_string(ms_since_start(s["at"].get<std::int64_t>())));
    }
    return out;
  }
  using Firings = std::vector<std::string>;

  // The export's own count of calls, bumped by this call.
  std::string count_of(const std::string& chip) {
    auto c = find_installed_chip(*state_, chip);
    auto out = app::plugins::backend_call(*state_->plugin_host, *c, "count", nullptr);
    return out ? out->dump() : novra::plugins::fmt_plugin_host_error(out.error());
  }
};

TEST_F(ScheduleTimers, IntervalFiresEachPeriodAndSkipsMissedTicks) {
  start("chip", interval_spec("a", 1000, {{"n", 1}}));
  advance(999ms);
  EXPECT_EQ(firings(), Firings{});
  advance(1ms);
  EXPECT_EQ(firings(), Firings{"chip/a@1000"});
  // Ten periods pass at once: one firing, and the next boundary stays on the grid.
  advance(10500ms);
  EXPECT_EQ(firings(), (Firings{"chip/a@1000", "chip/a@11500"}));
  advance(499ms);
  EXPECT_EQ(firings().size(), 2u);
  advance(1ms);
  EXPECT_EQ(firings(), (Firings{"chip/a@1000", "chip/a@11500", "chip/a@12000"}));

  const auto sent = events_.plugin_events();
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "pluginEvent"}, {"pluginId", "chip"},
                                     {"payload", {{"__novraSchedule", {{"id", "a"}, {"at", std::int64_t{(test_start() + 1000ms).time_since_epoch().count()}}, {"action", {{"n", 1}}}}}}}}));
}

TEST_F(ScheduleTimers, RegisteringAKeyAgainReplacesItsTimer) {
  start("chip", interval_spec("a", 1000, "first"));
  start("other", interval_spec("a", 1000, "other chip"));
  advance(600ms);
  start("chip", interval_spec("a", 1000, "second"));
  EXPECT_EQ(registry_.ids("chip"), std::vector<std::string>{"a"});
  advance(400ms);
  EXPECT_EQ(firings(), Firings{"other/a@1000"});  // the first timer of chip/a is gone
  advance(600ms);
  EXPECT_EQ(firings(), (Firings{"other/a@1000", "chip/a@1600"}));
  EXPECT_EQ(events_.plugin_events().back()["payload"]["__novraSchedule"]["action"], "second");
}

TEST_F(ScheduleTimers, RegistryAbortsWhatItLetsGo) {
  auto make = [&](std::uint64_t ms) {
    return schedule_timer_task(registry_.env(), interval_spec("a", ms), "chip",
                               *schedule_spec_validate(interval_spec("a", ms)));
  };
  auto first = make(1000), second = make(2000), third = make(3000);
  registry_.put("chip", "a", first);
  registry_.put("chip", "a", second);  // as when two registrations overlap
  EXPECT_TRUE(first->ended());
  EXPECT_FALSE(second->ended());
  registry_.put("chip", "b", third);
  EXPECT_EQ(registry_.count_others("chip", "a"), 1u);
  EXPECT_EQ(registry_.count_others("chip", "c"), 2u);
  EXPECT_EQ(registry_.count_others("elsewhere", "a"), 0u);
  registry_.remove("chip", "a");
  registry_.remove("chip", "never");
  EXPECT_TRUE(second->ended());
  EXPECT_EQ(registry_.ids("chip"), std::vector<std::string>{"b"});
  advance(3000ms);
  EXPECT_EQ(firings(), Firings{"chip/a@3000"});  // only the one still registered
}

TEST_F(ScheduleTimers, CronFiresAtOccurrencesInUtcAndEndsWhenNoneIsLeft) {
  start("chip", cron_spec("minute", "0 * * * * *"));                 // 16:19:00, 16:20:00, ...
  start("chip", cron_spec("once", "30 19 16 21 dec * 2026"));        // 16:19:30 only
  start("chip", cron_spec("past", "0 0 0 1 1 * 2025"));
  EXPECT_TRUE(registry_.find("chip", "past")->ended());
  advance(30499ms);
  EXPECT_EQ(firings(), Firings{});
  advance(1ms);
  EXPECT_EQ(firings(), Firings{"chip/minute@30500"});
  advance(30s);
  EXPECT_EQ(firings(), (Firings{"chip/minute@30500", "chip/once@60500"}));
  EXPECT_TRUE(registry_.find("chip", "once")->ended());
  EXPECT_FALSE(registry_.find("chip", "minute")->ended());
  // Ended timers keep their place until cancelled.
  EXPECT_EQ(registry_.count_others("chip", "minute"), 2u);
  advance(10min);
  EXPECT_EQ(firings().size(), 3u);  // one firing for the ten minutes missed at once
  EXPECT_EQ(firings().back(), "chip/minute@660500");
  // The next one is the next whole minute after that late firing.
  advance(30s);
  EXPECT_EQ(firings().back(), "chip/minute@690500");
}

// A UTC clock set by hand, to let it drift from the monotonic one.
struct HandWallClock final : novra::caps::schedule::WallClock {
  std::atomic<std::int64_t> ms{0};
  novra::caps::schedule::UtcMillis now() const override { return novra::caps::schedule::UtcMillis(std::chrono::milliseconds(ms.load())); }
};

TEST_F(ScheduleTimers, CronNeverFiresOneOccurrenceTwice) {
  HandWallClock wall;
  const std::int64_t minute = (test_start() + 30500ms).time_since_epoch().count();  // 16:19:00.000
  wall.ms = minute - 1000;
  auto task = schedule_timer_task(schedule_env(&app_, runtime_, wall), cron_spec("m", "0 * * * * *"), "chip",
                                  *schedule_spec_validate(cron_spec("m", "0 * * * * *")));
  // The monotonic second passes while the wall clock moves only half of it.
  wall.ms = minute - 500;
  advance(1s);
  EXPECT_EQ(events_.plugin_events().size(), 1u);
  wall.ms = minute;
  advance(500ms);
  EXPECT_EQ(events_.plugin_events().size(), 1u);
  wall.ms = minute + 60000;
  advance(60s);
  EXPECT_EQ(events_.plugin_events().size(), 2u);
  task->abort();
}

TEST_F(ScheduleTimers, FiringRunsTheNamedExportOnlyWhenTheActionNamesOne) {
  chip("live", {"schedule"});
  const ScheduleEnv env = registry_.env();
  // Not an export request: the event alone, no back-end call.
  for (const nlohmann::json& action : {nlohmann::json(nullptr), nlohmann::json("count"), nlohmann::json({{"wasm", 5}}),
                                       nlohmann::json({{"Wasm", "count"}}), nlohmann::json::array({"count"})})
    schedule_fire(env, "live", novra::caps::schedule::ScheduleSpec{"s", novra::caps::schedule::Timer{}, action});
  settle();
  EXPECT_EQ(events_.plugin_events().size(), 5u);
  EXPECT_EQ(count_of("live"), "1");

  schedule_fire(env, "live", novra::caps::schedule::ScheduleSpec{"s", novra::caps::schedule::Timer{}, {{"wasm", "count"}}});
  // Another schedule: one firing while the first one's call runs would be skipped.
  schedule_fire(env, "live", novra::caps::schedule::ScheduleSpec{"t", novra::caps::schedule::Timer{}, {{"wasm", "count"}, {"payload", {1, 2}}}});
  settle();
  EXPECT_EQ(count_of("live"), "4");
  EXPECT_EQ(events_.plugin_events().size(), 7u);
  EXPECT_EQ(schedule_log("live/"), std::vector<std::string>{});
}

TEST_F(ScheduleTimers, WasmFailuresAreLoggedAndTheEventStillGoesOut) {
  chip("wasm-live", {"schedule"});
  chip("wasm-idle", {"schedule"}, false);
  struct Case {
    std::string chip;
    std::string export_name;
    std::string logged;  // empty: nothing logged
  };
  const std::vector<Case> cases = {
      {"wasm-ghost", "tick", "ERROR wasm-ghost/tick wasm fire failed: plugin 'wasm-ghost' is not installed / not compatible"},
      {"wasm-idle", "tick", "ERROR wasm-idle/tick wasm fire failed: plugin 'wasm-idle' is not enabled"},
      {"wasm-live", "nope", "ERROR wasm-live/nope wasm fire failed: 'nope' is not an exported plugin function"},
      {"wasm-live", "fail", "ERROR wasm-live/fail wasm fire failed: plugin call failed: "},
      {"wasm-live", "echo", ""},  // its output is read and dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip + "/" + c.export_name);
    const std::size_t sent = events_.plugin_events().size();
    schedule_fire(registry_.env(), c.chip, novra::caps::schedule::ScheduleSpec{"s", novra::caps::schedule::Timer{}, {{"wasm", c.export_name}}});
    settle();
    EXPECT_EQ(events_.plugin_events().size(), sent + 1);
    auto logged = schedule_log(c.chip + "/" + c.export_name + " ");
    if (c.logged.empty()) {
      EXPECT_EQ(logged, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_TRUE(logged[0].starts_with(c.logged)) << logged[0];
  }
}

TEST_F(ScheduleTimers, TimerFiringsReachTheBackEnd) {
  chip("ticker", {"schedule"});
  start("ticker", interval_spec("t", 5000, {{"wasm", "count"}}));
  advance(5s);
  advance(5s);
  EXPECT_EQ(count_of("ticker"), "3");
  registry_.remove("ticker", "t");
  advance(5s);
  EXPECT_EQ(count_of("ticker"), "4");
  EXPECT_EQ(firings().size(), 2u);
}

TEST_F(ScheduleTimers, AScheduleThatOutlastsItsPeriodIsSkippedAndLoggedWhileOthersAnswer) {
  // Back-end calls on a pool of their own, as the program runs them; its
  // blocking pool stays the fixture's one thread.
  platform::Runtime backends{platform::RuntimeOptions{1, 2}};
  chip("slow", {"schedule"}, true, {{"timeoutMs", 0}});  // spins until let go
  chip("quick", {"schedule"});
  state_->plugin_host = std::make_shared<novra::plugins::PluginHost>(
      stores::plugins_data_dir(), nullptr, net::GatewayPortProvider{}, novra::plugins::PluginLogSink{}, novra::plugins::HostBounds{},
      [&backends](std::function<void()> work) { (void)backends.run_blocking(std::move(work)); });
  start("slow", interval_spec("loop", 1000, {{"wasm", "spin"}}));
  start("quick", interval_spec("tick", 60000, {{"wasm", "count"}}));

  // Five minutes on the clock, a firing each second: the first runs the
  // export, every later one finds it still running.
  for (int s = 0; s < 300; ++s) advance(1s);
  auto fired = firings();
  EXPECT_EQ(std::count_if(fired.begin(), fired.end(), [](const std::string& f) { return f.starts_with("slow/loop@"); }), 300);
  const auto skipped = schedule_log("slow/spin wasm fire skipped");
  ASSERT_EQ(skipped.size(), 299u);
  EXPECT_EQ(skipped[0], "WARN slow/spin wasm fire skipped: the last run of schedule 'loop' has not ended");
  EXPECT_EQ(state_->plugin_host->waiting("slow"), 0u);  // nothing piled up behind the run
  EXPECT_EQ(schedule_log("slow/spin wasm fire failed"), std::vector<std::string>{});  // it still runs

  // Meanwhile the other chip's schedule and calls were served, and the
  // blocking pool answered every step of the clock above.
  // (A minutely firing that found the one before still waiting for its thread was skipped.)
  const std::string quick = count_of("quick");
  EXPECT_GE(std::stoi(quick), 2) << quick;  // at least one firing, then this call

  // Once the run ends the next firing runs the export again.
  state_->plugin_host->unload("slow");
  for (int i = 0; i < 600 && schedule_log("slow/spin wasm fire failed").empty(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(schedule_log("slow/spin wasm fire failed").size(), 1u);
  advance(1s);
  EXPECT_EQ(schedule_log("slow/spin wasm fire skipped").size(), 299u);
  // The new run builds its instance on the back-end pool.
  for (int i = 0; i < 600 && !state_->plugin_host->loaded("slow"); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(state_->plugin_host->loaded("slow"));
  state_->plugin_host->stop();
  registry_.remove_chip("slow");
}

class ScheduleStartup : public ScheduleTimers {
 protected:
  void save(const std::string& chip, const novra::caps::schedule::ScheduleSpec& schedule) {
    ASSERT_TRUE(novra::caps::data_store_put(data_root(), chip, "__schedules", schedule.id, *novra::caps::schedule::schedule_spec_to_json(schedule)));
  }
  fs::path data_root() const { return stores::plugins_data_dir(); }
};

TEST_F(ScheduleStartup, StartsTheFirst32SavedSchedulesOfEveryInstalledChip) {
  chip("many", {});
  chip("mixed", {});
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string id = fmt::format("s{:02}", 39 - i);  // saved out of order
    save("many", interval_spec(id, 1000));
  }
  for (int i = 0; i < 32; ++i) expected.push_back(fmt::format("s{:02}", i));
  // A bad saved schedule still takes one of the 32 places.
  save("mixed", cron_spec("a00", "not cron"));
  for (int i = 1; i <= 32; ++i) save("mixed", interval_spec(fmt::format("a{:02}", i), 2000));
  save("nobody-installed-me", cron_spec("daily", "@daily"));
  novra::testing::write_file(data_root() / "loose-file", "x");
  fs::create_symlink(data_root() / "many", data_root() / "link-to-many");
  fs::create_directories(data_root() / "no-schedules" / "data" / "other");

  schedules_start_all(app_, registry_, data_root());

  EXPECT_EQ(registry_.ids("many"), expected);
  EXPECT_EQ(registry_.ids("mixed").size(), 31u);
  EXPECT_EQ(registry_.ids("mixed").front(), "a01");
  EXPECT_EQ(registry_.ids("mixed").back(), "a31");
  // A removed chip's folder keeps its schedules, unstarted.
  EXPECT_EQ(registry_.ids("nobody-installed-me"), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(data_root() / "nobody-installed-me" / "data" / "__schedules" / "daily.json"));
  EXPECT_EQ(registry_.ids("link-to-many"), std::vector<std::string>{});
  EXPECT_EQ(schedule_log("skip mixed/"),
            std::vector<std::string>{"WARN skip mixed/a00: bad cron expression: Invalid expression: Invalid cron expression."});

  advance(1s);
  EXPECT_EQ(firings().size(), 32u);
  EXPECT_EQ(firings().front(), "many/s00@1000");
}

TEST_F(ScheduleStartup, AMissingRootStartsNothing) {
  chip("chip", {});
  schedules_start_all(app_, registry_, dir_.path() / "absent");
  EXPECT_EQ(registry_.ids("chip"), std::vector<std::string>{});
}

TEST_F(ScheduleStartup, DamagedDocumentsAreLoggedAndSetAsideAndTheOthersStart) {
  chip("chip", {});
  const fs::path saved = data_root() / "chip" / "data" / "__schedules";
  fs::create_directories(saved);
  novra::testing::write_file(saved / "a.json", R"({"id":"a","every":{"intervalMs":1000}})");
  novra::testing::write_file(saved / "b.json", "{broken");
  novra::testing::write_file(saved / "c.json", R"({"id":"c","every":{"intervalMs":2000}})");
  novra::testing::write_file(saved / "d.json", R"({"id":"d","every":"often"})");
  schedules_start_all(app_, registry_, data_root());
  EXPECT_EQ(registry_.ids("chip"), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(fs::exists(saved / "b.json"));
  EXPECT_EQ(novra::testing::read_file(saved / "b.json.corrupt"), "{broken");
  EXPECT_TRUE(fs::exists(saved / "d.json"));  // JSON, just not a schedule: kept as it is
  auto logged = schedule_log("skip chip/");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(logged[0].starts_with("WARN skip chip/b: io: doc b is not valid JSON")) << logged[0];
  EXPECT_TRUE(logged[1].starts_with("WARN skip chip/d: not a schedule: ")) << logged[1];
  // Set aside, the damaged one is not met again.
  registry_.remove_chip("chip");
  schedules_start_all(app_, registry_, data_root());
  EXPECT_EQ(schedule_log("skip chip/b").size(), 1u);
}

TEST_F(ScheduleTimers, RemovingAChipStopsEveryTimerOfItAndNoOther) {
  start("gone", interval_spec("a", 1000));
  start("gone", interval_spec("b", 1000));
  start("stays", interval_spec("a", 1000));
  registry_.remove_chip("gone");
  EXPECT_EQ(registry_.ids("gone"), std::vector<std::string>{});
  EXPECT_EQ(registry_.ids("stays"), std::vector<std::string>{"a"});
  advance(1s);
  EXPECT_EQ(firings(), Firings{"stays/a@1000"});
}

}  // namespace
}  // namespace novra::app::caps
