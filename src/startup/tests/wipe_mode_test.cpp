/*
 * Drives the wipe loop with scripted passes and a fake clock, so waits of many seconds finish at
 * once. Each test counts passes or sleeps and checks the returned flag, which is true when
 * failures or refusals remain. The report text is checked both directly and as the file written
 * after repeated failures.
 */
#include "src/startup/wipe_mode.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/private_files.hpp"

namespace novra::app::startup {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the wipe sleeps.
struct FakeTime {
  // Starts at the clock's epoch, so subtracting a default time_point gives the total time slept.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::milliseconds> sleeps;
  WipeHooks hooks(std::function<stores::WipeReport()> pass, std::function<bool(std::uint32_t)> alive) {
    WipeHooks h;
    h.pass = std::move(pass);
    h.alive = std::move(alive);
    // The lambdas capture this, so the FakeTime must outlive the hooks made from it.
    h.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
    h.now = [this] { return now; };
    return h;
  }
};

TEST(WipeReportText, LabelsTakeNineCharacters) {
  stores::WipeReport r;
  // An empty report still prints its heading and the count line.
  EXPECT_EQ(wipe_report_text(r), "Novra local-data wipe\nalready absent: 0\n");
  r.removed = {"/a", "/b"};
  r.notes = {"n1"};
  r.failed = {"/c: busy"};
  r.refused = {"/etc"};
  r.missing = 3;
  EXPECT_EQ(wipe_report_text(r),
            "Novra local-data wipe\n\tremoved  /a\n\tremoved  /b\n\tnote     n1\n\tFAILED   /c: busy\n"
            "\tREFUSED  /etc\nalready absent: 3\n");
}

TEST(WipeAfterExit, WaitsForTheParentUpToThirtySeconds) {
  FakeTime t;
  int passes = 0;
  // The process never ends here, so only the deadline stops the wait, and the pass runs all the
  // same.
  auto hooks = t.hooks([&] { ++passes; return stores::WipeReport{}; }, [](std::uint32_t) { return true; });
  EXPECT_FALSE(wipe_after_exit({std::nullopt, 42}, hooks));
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(t.sleeps.size(), 150u);  // 30 s in 200 ms steps
  EXPECT_EQ(t.now - std::chrono::steady_clock::time_point{}, 30s);

  FakeTime gone;
  int checks = 0;
  auto quick = gone.hooks([] { return stores::WipeReport{}; }, [&](std::uint32_t pid) {
    EXPECT_EQ(pid, 7u);
    // The first two checks say alive and the third says gone, which gives two sleeps.
    return ++checks < 3;
  });
  EXPECT_FALSE(wipe_after_exit({std::nullopt, 7}, quick));
  EXPECT_EQ(gone.sleeps.size(), 2u);

  FakeTime none;
  // Without a process id the liveness check must not be called at all.
  auto no_wait = none.hooks([] { return stores::WipeReport{}; }, [](std::uint32_t) -> bool { ADD_FAILURE(); return true; });
  EXPECT_FALSE(wipe_after_exit({}, no_wait));
  EXPECT_TRUE(none.sleeps.empty());
}

TEST(WipeAfterExit, PersistentFailureRunsElevenPasses) {
  FakeTime t;
  int passes = 0;
  auto hooks = t.hooks(
      [&] {
        ++passes;
        stores::WipeReport r;
        // Numbering the entries by pass shows which ones survive: removals from all eleven passes
        // are listed, but only the failure of the last.
        r.removed = {"/r" + std::to_string(passes)};
        r.failed = {"/stuck" + std::to_string(passes)};
        // Each pass reports 2, and the final text also says 2 rather than 22, so this count is not
        // summed over repeats.
        r.missing = 2;
        return r;
      },
      platform::process_alive);
  const auto dir = platform::make_private_temp_dir("wipe-report-").value();
  const auto report = dir / "report.txt";
  EXPECT_TRUE(wipe_after_exit({report.string(), std::nullopt}, hooks));
  EXPECT_EQ(passes, 11);
  // Ten pauses of one second lie between eleven passes; none follows the last.
  EXPECT_EQ(t.sleeps, std::vector<std::chrono::milliseconds>(10, 1s));
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  std::string want = "Novra local-data wipe\n";
  for (int i = 1; i <= 11; ++i) want += "\tremoved  /r" + std::to_string(i) + "\n";
  want += "\tFAILED   /stuck11\nalready absent: 2\n";
  EXPECT_EQ(text.str(), want);
  std::filesystem::remove_all(dir);
}

TEST(WipeAfterExit, RefusalsAloneDoNotRepeatButFail) {
  FakeTime t;
  int passes = 0;
  auto hooks = t.hooks([&] { ++passes; stores::WipeReport r; r.refused = {"/"}; return r; }, platform::process_alive);
  // The report's folder does not exist, so no file can be written; the result is true because of
  // the refusal alone.
  EXPECT_TRUE(wipe_after_exit({"/nonexistent-dir/x/report.txt", std::nullopt}, hooks));
  EXPECT_EQ(passes, 1);
}

}  // namespace
}  // namespace novra::app::startup
