/*
 * Runs vault sync with its real file watcher and ticker on library folders and checks when a pass
 * happens and what it changes. The record from vault().sync_state(scope) is where the tests and
 * the background work meet: its passes counter tells a test that a pass has finished, dirty_at_ms
 * holds a pending local change, and the watcher is reached under watcher_mutex. A test registers
 * its scope with use() before starting sync, because TearDown stops only the scopes listed there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "novra-stores/catalog_index.hpp"
#include "novra-stores/state_doc.hpp"
#include "novra-stores/vault_roots.hpp"
#include "src/vault/tests/vault_fixture.hpp"
#include "novra-vault/vault_roots.hpp"
#include "novra-vault/vault_sync.hpp"

namespace novra::app::vault {
namespace {
using namespace ::novra::vault;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sync records live in the fixture's managed state and their timers on the
// shared test runtime, so each test has a
// scope of its own, and leaves it with no watcher and nothing marked.
class VaultSync : public testing::VaultFixture {
 protected:
  void TearDown() override {
    for (const std::string& scope : scopes_) {
      auto record = vault().sync_state(scope);
      record->dirty_at_ms.store(0);
      // Declared outside the locked block, so the watcher is destroyed after the mutex is
      // released. Destroying it under the lock could deadlock if it waited for a callback that
      // wants the same mutex.
      std::unique_ptr<platform::FileWatcher> old;
      {
        std::lock_guard lock(record->watcher_mutex);
        old = std::move(record->state_watcher);
      }
    }
  }
  std::string use(std::string scope) {
    scopes_.push_back(scope);
    return scope;
  }
  fs::path library(const std::string& scope) {
    fs::path lib = folder(scope + "-lib");
    auto root = set_scope_library_root(vault(), scope, lib.string());
    // An EXPECT and not an ASSERT, since gtest's fatal assertions work only in functions returning
    // void.
    EXPECT_TRUE(root.has_value());
    return lib;
  }
  std::int64_t clock(const std::string& scope) {
    auto catalog = store(scope);
    std::lock_guard lock(catalog->mutex);
    return catalog->value.identity.hlc;
  }
  // Waits for the scope's pass count to reach `n`; the bound only stops a hung test.
  std::uint64_t wait_passes(const std::string& scope, std::uint64_t n) {
    auto record = vault().sync_state(scope);
    // At most 2000 waits of 10 ms, about 20 seconds. The real count is returned, so callers notice
    // both a timeout and a pass too many.
    for (int i = 0; i < 2000 && record->passes.load() < n; ++i) std::this_thread::sleep_for(10ms);
    return record->passes.load();
  }
  void other_device(const fs::path& lib, const std::string& id, std::int64_t hlc) {
    stores::StateDoc doc;
    doc.deviceId = id;
    // The document's own clock stays at 1 and only the tag carries the given stamp, so a raised
    // clock must come from reading the tag.
    doc.hlc = 1;
    doc.assets["a"].tags["t"] = {true, hlc};
    ASSERT_TRUE(stores::write_state_doc(doc, lib / ".artistvault" / "state" / (id + ".json")));
  }

  std::vector<std::string> scopes_;
};

TEST_F(VaultSync, AnotherDevicesDocumentRaisesThisDevicesClock) {
  const std::string scope = use("sync-watch");
  fs::path lib = library(scope);
  // Removed to show that starting sync creates the state folder again, so there is something to
  // watch.
  fs::remove_all(lib / ".artistvault" / "state");
  vault_start_sync(vault(), scope);
  // Twice: the second watcher replaces the first, and one ticker runs.
  vault_start_sync(vault(), scope);
  EXPECT_TRUE(fs::is_directory(lib / ".artistvault" / "state"));
  EXPECT_TRUE(vault().sync_state(scope)->ticker_started.load());
  // Taken before the other document lands, so the single store change counted at the end belongs
  // to the pass.
  sink_.taken();

  std::int64_t ahead = clock(scope) + 100'000;
  other_device(lib, "dev-far", ahead);
  ASSERT_EQ(wait_passes(scope, 1), 1u);
  // Exactly the stamp, not one more: with a clock at 5,000, a tag stamped 105,000 leaves it at
  // 105,000.
  EXPECT_EQ(clock(scope), ahead);
  EXPECT_GT(vault_last_sync_ms(vault(), scope), 0);
  // One burst, one watcher: a second pass would mean the replaced watcher still runs.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(vault().sync_state(scope)->passes.load(), 1u);
  EXPECT_EQ(store_changes().size(), 1u);
}

TEST_F(VaultSync, LocalChangeIsFollowedByATickerPass) {
  const std::string scope = use("sync-tick");
  library(scope);
  vault_start_sync(vault(), scope);
  // Read before marking, so a quick pass cannot be mistaken for an earlier one.
  std::uint64_t before = vault().sync_state(scope)->passes.load();
  mark_vault_dirty(vault(), scope);
  EXPECT_GT(vault().sync_state(scope)->dirty_at_ms.load(), 0);
  EXPECT_EQ(wait_passes(scope, before + 1), before + 1);
  // The mark is already gone once the pass is counted, so one change leads to one pass.
  EXPECT_EQ(vault().sync_state(scope)->dirty_at_ms.load(), 0);
}

TEST_F(VaultSync, WithoutLibraryRootThePassOnlyStampsAndAnnounces) {
  const std::string scope = use("sync-none");
  fs::path lib = library(scope);
  vault_start_sync(vault(), scope);
  {
    auto record = vault().sync_state(scope);
    std::lock_guard lock(record->watcher_mutex);
    EXPECT_NE(record->state_watcher, nullptr);
  }
  {
    auto catalog = store(scope);
    std::lock_guard lock(catalog->mutex);
    // Removed directly in the store, which leaves the watcher running until vault_start_sync is
    // called again and drops it.
    ASSERT_TRUE(stores::remove_vault_root(catalog->value, catalog->value.roots.at(0).id));
  }
  vault_start_sync(vault(), scope);
  {
    auto record = vault().sync_state(scope);
    std::lock_guard lock(record->watcher_mutex);
    EXPECT_EQ(record->state_watcher, nullptr);
  }
  std::uint64_t passes = vault().sync_state(scope)->passes.load();
  std::int64_t before = clock(scope);
  fs::path device_file = store(scope)->value.dir / "device.json";
  std::string device_json = novra::testing::read_file(device_file);
  sink_.taken();

  // The old state folder is no longer watched.
  other_device(lib, "dev-far", before + 100'000);
  // Time for a leftover watcher to react. An unchanged count shows that none did.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(vault().sync_state(scope)->passes.load(), passes);

  // Called directly, as nothing is left to trigger it. The far-ahead document is still in the old
  // folder, yet without a library root the clock and device.json must stay as they were.
  vault_sync_pass(vault(), scope);
  EXPECT_EQ(clock(scope), before);
  EXPECT_EQ(novra::testing::read_file(device_file), device_json);
  EXPECT_GT(vault_last_sync_ms(vault(), scope), 0);
  EXPECT_EQ(store_changes().size(), 1u);
}

}  // namespace
}  // namespace novra::app::vault
