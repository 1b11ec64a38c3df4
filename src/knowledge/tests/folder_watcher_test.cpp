/*
 * Follows a file change from the watcher's report to the index. knowledge_watch_event turns
 * reported paths into folder ids in a pending set and leaves a wake; the watch task takes the
 * wake, lets the changes settle and reconciles the queued folders. Some tests call the event
 * function by hand, one drives the task with a manual clock, and the last uses real file changes.
 * The pending set and the watcher have a mutex each, because the test and the background work
 * reach them at the same time.
 */
#include "src/knowledge/folder_watcher.hpp"

#include <thread>

#include "src/knowledge/tests/knowledge_fixture.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::knowledge {
namespace {
using novra::testing::write_file;
using testing::prose;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FolderWatcher : public testing::KnowledgeApp {
 protected:
  // Writes the folders into the held index without the add command, so nothing is imported, saved
  // or watched on their account.
  void put_folders(std::vector<core::WatchedFolder> folders) {
    std::lock_guard lock(state_->shared->knowledge.mutex);
    state_->shared->knowledge.value.folders = std::move(folders);
  }
  // Returns a copy, so that an expectation does not look at the set while the task is emptying it.
  std::set<std::string, std::less<>> pending() {
    std::lock_guard lock(watcher_->pending_mutex);
    return watcher_->pending;
  }
  std::size_t doc_count() { return index().documents.size(); }
  // Waits for a condition that the watcher's thread or task makes true.
  template <typename F>
  bool eventually(F ready) {
    // 600 waits of 50 ms allow about 30 seconds, and the loop ends at the first success. The call
    // after it still counts a change made during the final sleep.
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
  put_folders({core::WatchedFolder{"notes", notes.string(), {}},
               core::WatchedFolder{"inner", (notes / "inner").string(), {}},
               core::WatchedFolder{"other", (dir_ / "other-link").string(), {}},
               core::WatchedFolder{"gone", (dir_ / "missing").string(), {}}});
  // Reports are matched under canonical roots, so the paths are built from the canonical scratch
  // folder, which may itself be reached through a link.
  const std::string root = fs::canonical(dir_.path()).string();

  // A file under inner lies under notes as well, so both are queued.
  knowledge_watch_event(app_, change({root + "/Notes/inner/a.md"}));
  EXPECT_EQ(pending(), (std::set<std::string, std::less<>>{"inner", "notes"}));
  // The set is not emptied between reports. notes is already in it, and other, recorded by its
  // link, is the new entry.
  knowledge_watch_event(app_, change({root + "/Notes-old/b.md", root + "/Other/c.md"}));
  EXPECT_EQ(pending(), (std::set<std::string, std::less<>>{"inner", "notes", "other"}));
  knowledge_watch_event(app_, change({dir_ / "missing" / "x.md"}));
  EXPECT_TRUE(pending().contains("gone")) << "a root that cannot be canonicalised is the stored text";

  // With a signal that is already aborted, wait does not block: it returns true if a wake was left
  // and false if not, so the test can use it to look at the wake.
  platform::AbortSource aborted;
  aborted.abort();
  EXPECT_TRUE(watcher_->wake->wait(aborted.signal())) << "the reports left one wake";
  EXPECT_FALSE(watcher_->wake->wait(aborted.signal())) << "wakes collapse into one";
  knowledge_watch_event(app_, change({"/elsewhere/entirely.md"}));
  EXPECT_TRUE(watcher_->wake->wait(aborted.signal())) << "a report outside every folder still wakes";
  knowledge_watch_event(app_, std::unexpected(platform::PlatformError{"queue overflow"}));
  EXPECT_FALSE(watcher_->wake->wait(aborted.signal())) << "error reports are dropped";
}

TEST_F(FolderWatcher, WithoutAWatcherWatchingAndUnwatchingDoNothing) {
  fs::create_directories(dir_ / "a");
  knowledge_watch_folder(app_, (dir_ / "a").string());
  knowledge_unwatch_folder(app_, (dir_ / "a").string());
  // A state that manages nothing: the functions must also return quietly when there is no
  // knowledge state to be found.
  ManagedState nothing;
  ::novra::app::testing::OwnedTaskRuntime bare_tasks;
  AppHandle bare{nullptr, &nothing, bare_tasks.get()};
  knowledge_watch_folder(bare, (dir_ / "a").string());
  knowledge_unwatch_folder(bare, (dir_ / "a").string());
  knowledge_watch_event(bare, change({dir_ / "a" / "x.md"}));
  std::lock_guard lock(watcher_->watcher_mutex);
  EXPECT_EQ(watcher_->watcher, nullptr);
}

TEST_F(FolderWatcher, TheTaskWaitsOneAndAHalfSecondsOnTheRuntimeClock) {
  const fs::path folder = dir_ / "notes";
  write_file(folder / "a.md", prose("a"));
  put_folders({core::WatchedFolder{"f", folder.string(), {}}});
  // Declared before the runtime, which is given a pointer to it, so that it is destroyed after the
  // runtime.
  platform::ManualClock clock;
  platform::Runtime runtime(platform::RuntimeOptions{.clock = &clock});
  runtime.spawn_abortable([this](const platform::AbortSignal& abort) { knowledge_watch_task(app_, watcher_->wake, abort); });
  knowledge_watch_event(app_, change({folder / "a.md"}));
  // However late the task starts its wait, the queue is not taken before
  // 1.5 s of the clock have passed since the wake.
  std::chrono::milliseconds advanced{0};
  // The 60 s are on the manual clock. They make 600 passes of 20 ms, about 12 seconds of real
  // time, before a task that imports nothing fails the test.
  while (doc_count() == 0 && advanced < 60s) {
    // At 1.4 s on the clock f must still be queued. From 1.5 s on the task may take it at any
    // moment, so the queue is no longer looked at.
    EXPECT_TRUE(advanced >= kWatchSettle || pending().contains("f")) << advanced.count();
    clock.advance(100ms);
    advanced += 100ms;
    std::this_thread::sleep_for(20ms);  // room for the task to look at the clock
  }
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));
  EXPECT_EQ(doc_count(), 1u);
  EXPECT_GE(advanced, kWatchSettle);
  EXPECT_TRUE(pending().empty());
  // Ends the task while the fixture it reaches through "this" still exists.
  runtime.shutdown();
}

TEST_F(FolderWatcher, RealFileChangesReachTheIndex) {
  const fs::path stored = dir_ / "stored";
  fs::create_directories(stored);
  // The missing folder shows that a root that cannot be found does not keep the watcher from
  // starting for the other one.
  put_folders({core::WatchedFolder{"stored", stored.string(), {}},
               core::WatchedFolder{"gone", (dir_ / "missing").string(), {}}});
  platform::Runtime runtime;
  knowledge_start_watcher(app_, runtime);
  {
    std::lock_guard lock(watcher_->watcher_mutex);
    ASSERT_NE(watcher_->watcher, nullptr);
  }
  // sub does not exist when watching starts, so a change inside a folder made later has to be
  // noticed too.
  write_file(stored / "sub" / "a.md", prose("a stored folder"));
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));

  // Added after the start: watched at once by the add command.
  const fs::path added = dir_ / "added";
  fs::create_directories(added);
  nlohmann::json view = ok("caps_knowledge_add_folder", {{"path", added.string()}});
  write_file(added / "b.md", prose("an added folder"));
  EXPECT_TRUE(eventually([&] { return doc_count() == 2; }));
  fs::remove(stored / "sub" / "a.md");
  EXPECT_TRUE(eventually([&] { return doc_count() == 1; }));
  auto docs = index().documents;
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].name, "b.md");

  // A removed folder is skipped even when its change was queued.
  {
    std::lock_guard lock(watcher_->pending_mutex);
    watcher_->pending.insert("no-such-folder");
  }
  EXPECT_EQ(run("caps_knowledge_remove_folder", {{"id", view["id"]}}), "ok:null");
  EXPECT_TRUE(index().documents.empty());
  {
    // The watcher goes before the runtime, so that it reports nothing more while the runtime shuts
    // down.
    std::lock_guard lock(watcher_->watcher_mutex);
    watcher_->watcher.reset();
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace novra::app::knowledge
