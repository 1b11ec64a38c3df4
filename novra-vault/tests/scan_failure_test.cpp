/*
 * A real scan runs on the runtime's threads and is made to throw by the hook called before a file
 * is read. The events it sends are recorded under a lock, and the test polls that record until the
 * phase it waits for appears. The fixture's flag then turns the failure off, so that a second scan
 * of the same service can run to its end.
 */
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "novra-stores/paths.hpp"
#include "novra-vault/scan_control.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::vault {
namespace {
namespace fs = std::filesystem;

// Events arrive on the scan's threads while the test reads, so both sides take the mutex.
struct RecordedEvents final : VaultEvents {
  std::mutex mutex;  // guards the lists
  std::vector<ScanProgress> progress;
  std::vector<std::string> warnings;
  void store_changed(std::uint64_t) override {}
  void scan_progress(const ScanProgress& p) override {
    std::lock_guard lock(mutex);
    progress.push_back(p);
  }
  void warning(std::string_view message) override {
    std::lock_guard lock(mutex);
    warnings.emplace_back(message);
  }
  // Searches from the newest event back and returns a copy, which stays valid when the list grows
  // after the lock is released.
  std::optional<ScanProgress> last_with(ScanPhase phase) {
    std::lock_guard lock(mutex);
    for (auto it = progress.rbegin(); it != progress.rend(); ++it)
      if (it->phase == phase) return *it;
    return std::nullopt;
  }
};

// The order of the members matters, as they are initialised from top to bottom: the scratch folder
// before the paths made from it, the environment variable before vault_ opens its store, and the
// runtime, the events and the flag before the service that uses them.
class ScanFailure : public ::testing::Test {
 protected:
  ScanFailure() {
    for (const char* name : {"a.obj", "bad.obj", "c.obj"}) {
      novra::testing::write_file(root_ / name, "v 0 0 0\n");
      // An hour is far outside kRecentChangeWindowMs (10 seconds), so the files do not count as
      // just changed.
      fs::last_write_time(root_ / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    vault_.store(kScope)->value.roots = {{"r", root_.string(), "content", 1, std::nullopt}};
  }
  // Shutdown comes first because vault_, declared last, would otherwise be destroyed before the
  // runtime whose threads work with it.
  ~ScanFailure() override { runtime_.shutdown(); }

  // Polls with a generous bound: the scan runs on the runtime's threads.
  std::optional<ScanProgress> wait_for(ScanPhase phase) {
    // 3000 rounds of 10 ms: about 30 seconds before giving up with no value.
    for (int i = 0; i < 3000; ++i) {
      if (auto p = events_->last_with(phase)) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static constexpr std::string_view kScope = "chip";
  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_{"NOVRA_DATA_DIR", (dir_ / "data").c_str()};
  fs::path root_ = dir_ / "root";
  platform::Runtime runtime_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
  // Atomic because the test clears it while the hook may read it on a scan thread.
  std::atomic<bool> fail_reads_{true};
  VaultService vault_{VaultDeps{
      .scopes = std::make_shared<VaultScopes>(open_scope_store(stores::artistvault_dir())),
      .events = events_,
      .runtime = runtime_,
      .hooks = {.watch_roots = [](const std::string&) {}, .start_sync = [](const std::string&) {}},
      .before_scan_read = [this](const fs::path& file) {
        // One file fails and its neighbours do not; the text is what the test looks for in the
        // reported error and the warning.
        if (fail_reads_ && file.filename() == "bad.obj") throw std::runtime_error("disk on fire");
      }}};
};

// A scan whose work throws ends like any other: the scope is idle again, the
// pages hear that it failed and why, and the next request starts a scan
// instead of being queued behind one that will never finish.
TEST_F(ScanFailure, AThrowingScanFinishesFailedAndTheNextOneStarts) {
  auto first = vault_scan_request(vault_, kScope, std::nullopt, true);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->label, kScanStartedLabel);

  auto failed = wait_for(ScanPhase::failed);
  ASSERT_TRUE(failed) << "no failure was reported";
  EXPECT_EQ(failed->id, first->id);
  EXPECT_EQ(failed->label, "Scan failed");
  ASSERT_TRUE(failed->error);
  EXPECT_NE(failed->error->find("disk on fire"), std::string::npos) << *failed->error;
  // Checked at once, without polling: the scope must already be free when the failure is
  // announced, or a page that reacts to the event by asking again would be queued.
  EXPECT_FALSE(running_scan_task_id(*vault_.scan_state(kScope)));
  {
    std::lock_guard lock(events_->mutex);
    ASSERT_EQ(events_->warnings.size(), 1u);
    EXPECT_NE(events_->warnings[0].find("disk on fire"), std::string::npos) << events_->warnings[0];
  }

  // Cleared before the request, since the new scan may reach bad.obj at any moment after it.
  fail_reads_ = false;
  auto second = vault_scan_request(vault_, kScope, std::nullopt, true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label, kScanStartedLabel);
  EXPECT_NE(second->id, first->id);
  // The first scan ended as failed, so a done event has to come from the second; the ids confirm
  // it.
  auto done = wait_for(ScanPhase::done);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->id, second->id);
}

}  // namespace
}  // namespace novra::vault
