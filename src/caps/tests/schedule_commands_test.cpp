/*
 * Sends the schedule commands through a command table and checks the answer together with its two
 * lasting effects: the JSON file saved per chip and id, and the timer held by the registry. Time
 * is moved with advance(), and fired() counts the events that timers have sent. A schedule can
 * exist on disk without a running timer, so tests look at the file and at the registry separately.
 * A chip must be declared with the schedule capability before its commands are accepted.
 */
#include "src/caps/schedule_commands.hpp"

#include <gtest/gtest.h>

#include "src/caps/tests/schedule_fixture.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"

namespace novra::app::caps {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using novra::testing::read_file;

class ScheduleCommands : public testing::ScheduleFixture {
 protected:
  ScheduleCommands() {
    chip("sched", {"schedule"});
    chip("bare", {"data:doc"});
    register_schedule_commands(table_, registry_);
  }

  // Takes the arguments as raw text, so a test can send what a json object cannot hold, such as a
  // key given twice.
  std::string run(const std::string& command, const std::string& args_text) {
    auto call = app::testing::make_call(command, args_text);
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  std::string run(const std::string& command, const nlohmann::json& args) { return run(command, args.dump()); }
  // Without this overload a string literal would convert equally well to std::string and to json,
  // and the call would be ambiguous.
  std::string run(const std::string& command, const char* args_text) { return run(command, std::string(args_text)); }

  std::string every(const std::string& chip, const nlohmann::json& schedule) {
    return run("caps_schedule_every", {{"pluginId", chip}, {"spec", schedule}});
  }
  std::string list(const std::string& chip) { return run("caps_schedule_list", {{"pluginId", chip}}); }
  std::string cancel(const std::string& chip, const std::string& id) {
    return run("caps_schedule_cancel", {{"pluginId", chip}, {"id", id}});
  }

  fs::path saved(const std::string& chip, const std::string& id) const {
    return stores::plugins_data_dir() / chip / "data" / "__schedules" / (id + ".json");
  }
  std::size_t fired(const std::string& id) {
    std::size_t n = 0;
    for (const auto& e : events_.plugin_events()) n += e["payload"]["__novraSchedule"]["id"] == id;
    return n;
  }

  CommandTable table_{app_};
};

// The message goes in without escaping, so it must hold no quote or backslash.
std::string error(std::string_view code, std::string_view message) {
  return fmt::format(R"(err:{{"code":"{}","message":"{}","retryable":false}})", code, message);
}

TEST_F(ScheduleCommands, EveryCommandPassesTheGateFirst) {
  const nlohmann::json schedule = {{"id", "a"}, {"every", {{"intervalMs", 1000}}}};
  for (const std::string chip : {"bare", "ghost"}) {
    SCOPED_TRACE(chip);
    const std::string refused = chip == "bare"
                                    ? error("permissionDenied", "plugin 'bare' did not declare the 'schedule' capability")
                                    : error("invalidArgument", "plugin 'ghost' is not installed / not compatible");
    EXPECT_EQ(every(chip, schedule), refused);
    EXPECT_EQ(every(chip, 5), refused);  // before the schedule is read
    EXPECT_EQ(list(chip), refused);
    EXPECT_EQ(cancel(chip, "a"), refused);
    EXPECT_FALSE(fs::exists(saved(chip, "a")));
    EXPECT_EQ(registry_.ids(chip), std::vector<std::string>{});
  }
}

TEST_F(ScheduleCommands, EverySavesStartsAndListShowsTheSavedForm) {
  EXPECT_EQ(list("sched"), "ok:[]");
  EXPECT_EQ(every("sched", {{"id", "tick"}, {"every", {{"intervalMs", 2000}}}, {"action", {{"wasm", "count"}}}}), "ok:null");
  // A schedule may also come as arrays, read by position: id, then every with intervalMs and cron.
  // The missing action becomes null.
  EXPECT_EQ(every("sched", nlohmann::json::array({"daily", {nullptr, "@daily"}})), "ok:null");
  EXPECT_EQ(read_file(saved("sched", "tick")), R"({"action":{"wasm":"count"},"every":{"cron":null,"intervalMs":2000},"id":"tick"})");
  EXPECT_EQ(list("sched"),
            R"(ok:[{"action":null,"every":{"cron":"@daily","intervalMs":null},"id":"daily"},)"
            R"({"action":{"wasm":"count"},"every":{"cron":null,"intervalMs":2000},"id":"tick"}])");
  EXPECT_EQ(registry_.ids("sched"), (std::vector<std::string>{"daily", "tick"}));
  // The first firing comes one interval after the start; a timer that also fired at once would
  // give 2 here.
  advance(2s);
  EXPECT_EQ(fired("tick"), 1u);
}

TEST_F(ScheduleCommands, EveryRefusalsChangeNothing) {
  ASSERT_EQ(every("sched", {{"id", "a"}, {"every", {{"intervalMs", 1000}}}, {"action", "kept"}}), "ok:null");
  const std::string before = read_file(saved("sched", "a"));
  // Puts the timer 600 ms into its 1000 ms interval. The 400 ms further down complete it; had a
  // refused call restarted the timer, it would fire at 1600 ms and the count there would be 0.
  advance(600ms);

  struct Case {
    std::string schedule_text;  // the raw text of the argument
    std::string answer;
  };
  const std::string bad_cron = "bad cron expression: Invalid expression: Invalid cron expression.";
  // 999 is one below the lowest interval allowed. Cases with id a would overwrite the running
  // schedule if they were applied before being checked, which the checks after the loop would
  // show.
  const std::vector<Case> cases = {
      {"5", error("invalidArgument", "bad schedule spec: invalid type: integer `5`, expected struct ScheduleSpec")},
      {"null", error("invalidArgument", "bad schedule spec: invalid type: null, expected struct ScheduleSpec")},
      {R"({"id":"a","every":{},"id":"b"})", error("invalidArgument", "bad schedule spec: duplicate field `id`")},
      {R"({"id":"a"})", error("invalidArgument", "bad schedule spec: missing field `every`")},
      {R"({"id":"a","every":{"intervalMs":999}})", error("invalidArgument", "intervalMs must be >= 1000")},
      {R"({"id":"a","every":{"intervalMs":1000,"cron":"@daily"}})",
       error("invalidArgument", "set exactly one of intervalMs or cron, not both")},
      {R"({"id":"a","every":{"cron":"*/5 * * * *"}})", error("invalidArgument", bad_cron)},
      {R"({"id":"a","every":{}})", error("invalidArgument", "set one of intervalMs or cron")},
      {R"({"id":"..","every":{"intervalMs":1000}})", error("invalidArgument", "invalid schedule id ..")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.schedule_text);
    EXPECT_EQ(run("caps_schedule_every", R"({"pluginId":"sched","spec":)" + c.schedule_text + "}"), c.answer);
  }
  EXPECT_EQ(read_file(saved("sched", "a")), before);
  EXPECT_EQ(registry_.ids("sched"), std::vector<std::string>{"a"});
  // The running timer was not restarted: it still fires on its first grid.
  advance(400ms);
  EXPECT_EQ(fired("a"), 1u);
  EXPECT_EQ(events_.plugin_events().back()["payload"]["__novraSchedule"]["action"], "kept");

  // With spec absent the error is a plain string, not an object with a code.
  EXPECT_TRUE(run("caps_schedule_every", R"({"pluginId":"sched"})").starts_with(R"(err:"invalid args `spec`)"));
}

TEST_F(ScheduleCommands, AtMost32TimersPerChip) {
  // Fills every place, with ids s00 to s31.
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(every("sched", {{"id", fmt::format("s{:02}", i)}, {"every", {{"intervalMs", 60000}}}}), "ok:null") << i;
  EXPECT_EQ(every("sched", {{"id", "one-more"}, {"every", {{"intervalMs", 60000}}}}),
            error("busy", "at most 32 schedules per plugin"));
  EXPECT_FALSE(fs::exists(saved("sched", "one-more")));
  // Another chip has its own 32.
  chip("other", {"schedule"});
  EXPECT_EQ(every("other", {{"id", "s00"}, {"every", {{"intervalMs", 60000}}}}), "ok:null");

  // Half of the 60 s interval passes, so nothing has fired yet. Replacing s05 takes no new place,
  // which is why it passes with all 32 taken, and the one firing a second later comes from the new
  // 1 s interval.
  advance(30s);
  EXPECT_EQ(every("sched", {{"id", "s05"}, {"every", {{"intervalMs", 1000}}}, {"action", "replaced"}}), "ok:null");
  advance(1s);
  EXPECT_EQ(fired("s05"), 1u);
  EXPECT_EQ(registry_.ids("sched").size(), 32u);
  // Cancelling frees a place.
  EXPECT_EQ(cancel("sched", "s31"), "ok:null");
  EXPECT_EQ(every("sched", {{"id", "one-more"}, {"every", {{"intervalMs", 60000}}}}), "ok:null");
}

TEST_F(ScheduleCommands, CancelStopsTheTimerAndDeletesTheSavedSchedule) {
  ASSERT_EQ(every("sched", {{"id", "a"}, {"every", {{"intervalMs", 1000}}}}), "ok:null");
  ASSERT_EQ(every("sched", {{"id", "b"}, {"every", {{"intervalMs", 1000}}}}), "ok:null");
  advance(1s);
  EXPECT_EQ(cancel("sched", "a"), "ok:null");
  EXPECT_FALSE(fs::exists(saved("sched", "a")));
  EXPECT_TRUE(fs::exists(saved("sched", "b")));
  advance(5s);
  EXPECT_EQ(fired("a"), 1u);
  // The firing at 1 s plus one for the whole 5 s step: the seconds jumped over are not made up, or
  // this would be 6.
  EXPECT_EQ(fired("b"), 2u);
  EXPECT_EQ(list("sched"), R"(ok:[{"action":null,"every":{"cron":null,"intervalMs":1000},"id":"b"}])");

  // Cancelling an id that was never set succeeds, so a cancel may be repeated.
  EXPECT_EQ(cancel("sched", "never-set"), "ok:null");
  // An id that is no valid name fails in the delete step, so the code is internal, where
  // caps_schedule_every answers invalidArgument.
  EXPECT_EQ(cancel("sched", ".."), error("internal", "schedule delete: denied: invalid data segment .."));
  EXPECT_EQ(registry_.ids("sched"), std::vector<std::string>{"b"});
}

TEST_F(ScheduleCommands, ListShowsSavedSchedulesThatDoNotRun) {
  // Saved by hand: one that fails the check, one that is no schedule at all.
  novra::testing::write_file(saved("sched", "bad"), R"({"action":null,"every":{"cron":"nope","intervalMs":null},"id":"bad"})");
  novra::testing::write_file(saved("sched", "junk"), R"({"hello":1})");
  // bad is listed as saved although its cron is invalid; junk cannot be read as a schedule and is
  // left out without an error.
  EXPECT_EQ(list("sched"), R"(ok:[{"action":null,"every":{"cron":"nope","intervalMs":null},"id":"bad"}])");
  // Listing reads the files and starts no timer.
  EXPECT_EQ(registry_.ids("sched"), std::vector<std::string>{});
}

}  // namespace
}  // namespace novra::app::caps
