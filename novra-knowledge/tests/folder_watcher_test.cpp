/*
 * Follows a file change from the watcher's report to the index. The event handler puts the ids of
 * matching folders into a pending set and leaves a wake; the watch task lets the settle time pass,
 * then takes the set and updates the index. The earlier tests hand made-up reports to the handler,
 * while the last one starts the real watcher and changes files on disk. Index, pending set and
 * watcher pointer each have their own mutex, since other threads may touch them during a test.
 */
#include "novra-knowledge/folder_watcher.hpp"

#include <thread>

#include "novra-knowledge/knowledge_base.hpp"
#include "novra-knowledge/tests/knowledge_fixture.hpp"
#include "novra-knowledge/watched_folders.hpp"

namespace novra::knowledge {
namespace {
using novra::testing::write_file;
using testing::prose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWatcher : public testing::KnowledgeEngine {
 protected:
  void put_folders(std::vector<core::WatchedFolder> folders) {
    std::lock_guard lock(index_->mutex);
    index_->value.folders = std::move(folders);
  }
  std::set<std::string, std::less<>> pending() {
    std::lock_guard lock(kb_->watcher().pending_mutex);
    return kb_->watcher().pending;
  }
  std::size_t doc_count() { return index().documents().size(); }
  // Waits for a condition that the watcher's thread or task makes true.
  template <typename F>
  bool eventually(F ready) {
    // 600 rounds of 50 ms give up after about 30 s; a condition that comes true ends the wait
    // early, so the full time is spent only on a failure.
    for (int i = 0; i < 600; ++i) {
      if (ready()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return ready();
  }
  static platform::WatchEvent change(std::vector<fs::path> paths) {
    return platform::WatchEvent{platform::WatchEvent::Kind::modified, std::move(paths)};
  }
};

TEST_F(FolderWatcher, ChangesQueueEveryFolderWhoseRootIsATextPrefix) {
  const fs::path notes = dir_ / "Notes";
  fs::create_directories(notes / "inner");
  fs::create_directories(dir_ / "Notes-old");
  fs::create_directories(dir_ / "Other");
  // A relative path and a link are matched under their canonical root.
  fs::create_directory_symlink(dir_ / "Other", dir_ / "other-link");
  // inner lies within notes, so one file there must queue both ids. other is stored as a link
  // although reports name its target, and gone has no directory to resolve.
  put_folders({core::WatchedFolder{"notes", notes.string(), {}},
               core::WatchedFolder{"inner", (notes / "inner").string(), {}},
               core::WatchedFolder{"other", (dir_ / "other-link").string(), {}},
               core::WatchedFolder{"gone", (dir_ / "missing").string(), {}}});
  const std::string root = fs::canonical(dir_.path()).string();

  knowledge_watch_event(*kb_, change({root + "/Notes/inner/a.md"}));
  EXPECT_EQ(pending(), (std::set<std::string, std::less<>>{"inner", "notes"}));
  // No task runs here to empty the set, so inner and notes remain from the first report and this
  // one adds other.
  knowledge_watch_event(*kb_, change({root + "/Notes-old/b.md", root + "/Other/c.md"}));
  EXPECT_EQ(pending(), (std::set<std::string, std::less<>>{"inner", "notes", "other"}));
  knowledge_watch_event(*kb_, change({dir_ / "missing" / "x.md"}));
  EXPECT_TRUE(pending().contains("gone")) << "a root that cannot be canonicalised is the stored text";

  // With a signal that is already aborted, wait acts as a poll: true if a wake was left, which it
  // uses up, otherwise false without blocking.
  platform::AbortSource aborted;
  aborted.abort();
  EXPECT_TRUE(kb_->watcher().wake->wait(aborted.signal())) << "the reports left one wake";
  EXPECT_FALSE(kb_->watcher().wake->wait(aborted.signal())) << "wakes collapse into one";
  knowledge_watch_event(*kb_, change({"/elsewhere/entirely.md"}));
  EXPECT_TRUE(kb_->watcher().wake->wait(aborted.signal())) << "a report outside every folder still wakes";
  // The wait above used up the last wake, so a false answer below shows that the error left none.
  knowledge_watch_event(*kb_, std::unexpected(platform::PlatformError{"queue overflow"}));
  EXPECT_FALSE(kb_->watcher().wake->wait(aborted.signal())) << "error reports are dropped";
}

TEST_F(FolderWatcher, WithoutAWatcherWatchingAndUnwatchingDoNothing) {
  fs::create_directories(dir_ / "a");
  knowledge_watch_folder(*kb_, (dir_ / "a").string());
  knowledge_unwatch_folder(*kb_, (dir_ / "a").string());
  std::lock_guard lock(kb_->watcher().watcher_mutex);
  EXPECT_EQ(kb_->watcher().watcher, nullptr);
}

TEST_F(FolderWatcher, TheTaskWaitsOneAndAHalfSecondsOnTheRuntimeClock) {
  const fs::path folder = dir_ / "notes";
  write_file(folder / "a.md", prose("a"));
  put_folders({core::WatchedFolder{"f", folder.string(), {}}});
  // Declared before the runtime that holds its address, so it outlives that runtime; its time
  // moves only when the loop below advances it.
  platform::ManualClock clock;
  platform::Runtime runtime(platform::RuntimeOptions{.clock = &clock});
  runtime.spawn_abortable([this](const platform::AbortSignal& abort) { knowledge_watch_task(kb_, kb_->watcher().wake, abort); });
  knowledge_watch_event(*kb_, change({folder / "a.md"}));
  // However late the task starts its wait, the queue is not taken before
  // 1.5 s of the clock have passed since the wake.
  std::chrono::milliseconds advanced{0};
  while (doc_count() == 0 && advanced < 60s) {
    // Before kWatchSettle has passed the id must still be queued; afterwards the task may have
    // taken it while the document is not yet in the index, so both states are accepted.
    EXPECT_TRUE(advanced >= kWatchSettle || pending().contains("f")) << advanced.count();
    clock.advance(100ms);
    advanced += 100ms;
    std::this_thread::sleep_for(20ms);  // room for the task to look at the clock
  }
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));
  EXPECT_EQ(doc_count(), 1u);
  EXPECT_GE(advanced, kWatchSettle);
  EXPECT_TRUE(pending().empty());
  runtime.shutdown();
}

TEST_F(FolderWatcher, RealFileChangesReachTheIndex) {
  const fs::path stored = dir_ / "stored";
  fs::create_directories(stored);
  put_folders({core::WatchedFolder{"stored", stored.string(), {}},
               core::WatchedFolder{"gone", (dir_ / "missing").string(), {}}});
  knowledge_start_watcher(kb_);
  {
    std::lock_guard lock(kb_->watcher().watcher_mutex);
    ASSERT_NE(kb_->watcher().watcher, nullptr);
  }
  // sub does not exist when the watcher starts, so changes in directories created later must be
  // noticed too.
  write_file(stored / "sub" / "a.md", prose("a stored folder"));
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));

  // Added after the start: watched at once when added.
  const fs::path added = dir_ / "added";
  fs::create_directories(added);
  auto added_folder = knowledge_add_folder(*kb_, added.string());
  ASSERT_TRUE(added_folder);
  write_file(added / "b.md", prose("an added folder"));
  EXPECT_TRUE(eventually([&] { return doc_count() == 2; }));
  fs::remove(stored / "sub" / "a.md");
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));
  auto docs = index().documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "b.md");

  // A removed folder is skipped even when its change was queued.
  {
    std::lock_guard lock(kb_->watcher().pending_mutex);
    kb_->watcher().pending.insert("no-such-folder");
  }
  // Removing the folder drops its documents before the call returns, so the next line checks the
  // index without waiting for the task.
  EXPECT_TRUE(knowledge_remove_folder(*kb_, added_folder->id));
  EXPECT_TRUE(index().documents().empty());
}

}  // namespace
}  // namespace novra::knowledge
