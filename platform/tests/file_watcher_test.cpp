// The inotify watcher on real folders: what each kind of change reports,
// folders made below a recursive watch (also with content made before the
// watch took hold), flat watches, the form of the reported paths, nested
// watches, and the end of a watch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "platform/file_watcher.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

namespace fs = std::filesystem;
using Kind = WatchEvent::Kind;

// Everything the watcher reported, for the test thread to wait on.
class Recorder {
 public:
  WatchHandler handler() {
    return [this](std::expected<WatchEvent, PlatformError> e) {
      std::lock_guard lock(mutex_);
      if (e) events_.push_back(*e);
      else errors_.push_back(e.error().text);
      changed_.notify_all();
    };
  }
  // Waits (up to ten seconds) for an event of `kind` naming exactly `paths`.
  bool saw(Kind kind, std::vector<fs::path> paths) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& e : events_)
        if (e.kind == kind && e.paths == paths) return true;
      return false;
    });
  }
  bool saw_any_below(const fs::path& folder) {
    std::lock_guard lock(mutex_);
    for (const auto& e : events_)
      for (const auto& p : e.paths)
        if (p.string().starts_with(folder.string())) return true;
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<std::string> errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<std::string> errors_;
};

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class FileWatcherTest : public ::testing::Test {
 protected:
  novra::testing::ScratchDir dir_;
  Recorder rec_;
  std::unique_ptr<FileWatcher> watcher_ = FileWatcher::create(rec_.handler()).value();
  fs::path root() const { return dir_.path() / "root"; }
  void SetUp() override { fs::create_directories(root()); }
};

TEST_F(FileWatcherTest, EachKindOfChangeIsReported) {
  write(root() / "old.txt", "x");
  ASSERT_TRUE(watcher_->watch(root(), true).has_value());
  write(root() / "a.txt", "hello");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "a.txt"}));
  EXPECT_TRUE(rec_.saw(Kind::modified, {root() / "a.txt"}));
  fs::rename(root() / "a.txt", root() / "b.txt");
  EXPECT_TRUE(rec_.saw(Kind::renamed, {root() / "a.txt", root() / "b.txt"}));
  fs::remove(root() / "b.txt");
  EXPECT_TRUE(rec_.saw(Kind::removed, {root() / "b.txt"}));
  // Moved out of the watched folder: gone; moved in: new.
  fs::rename(root() / "old.txt", dir_.path() / "outside.txt");
  EXPECT_TRUE(rec_.saw(Kind::removed, {root() / "old.txt"}));
  fs::rename(dir_.path() / "outside.txt", root() / "back.txt");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "back.txt"}));
  EXPECT_TRUE(rec_.errors().empty());
}

TEST_F(FileWatcherTest, FoldersMadeBelowARecursiveWatchAreWatchedWithWhatTheyHold) {
  fs::create_directories(root() / "existing" / "deep");
  ASSERT_TRUE(watcher_->watch(root(), true).has_value());
  write(root() / "existing" / "deep" / "x.png", "1");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "existing" / "deep" / "x.png"}));

  // A whole tree made at once: its files may exist before the new folders
  // are watched, and are reported all the same.
  fs::create_directories(root() / "new" / "a" / "b");
  write(root() / "new" / "a" / "b" / "early.obj", "v 0 0 0");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "new"}));
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "new" / "a" / "b" / "early.obj"}));
  write(root() / "new" / "a" / "b" / "late.obj", "v 1 1 1");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "new" / "a" / "b" / "late.obj"}));

  // A folder renamed inside the watch is followed under its new name.
  fs::rename(root() / "new", root() / "renamed");
  EXPECT_TRUE(rec_.saw(Kind::renamed, {root() / "new", root() / "renamed"}));
  write(root() / "renamed" / "a" / "after.txt", "2");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "renamed" / "a" / "after.txt"}));

  // A folder moved out is no longer watched.
  fs::rename(root() / "renamed", dir_.path() / "away");
  EXPECT_TRUE(rec_.saw(Kind::removed, {root() / "renamed"}));
  rec_.clear();
  write(dir_.path() / "away" / "a" / "ignored.txt", "3");
  write(root() / "marker.txt", "4");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "marker.txt"}));
  EXPECT_FALSE(rec_.saw_any_below(root() / "renamed"));
}

TEST_F(FileWatcherTest, AFlatWatchIgnoresWhatHappensInSubfolders) {
  fs::create_directories(root() / "sub");
  ASSERT_TRUE(watcher_->watch(root(), false).has_value());
  write(root() / "sub" / "inner.txt", "x");
  write(root() / "top.txt", "y");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "top.txt"}));
  EXPECT_FALSE(rec_.saw_any_below(root() / "sub" / "inner.txt"));
}

TEST_F(FileWatcherTest, PathsComeInTheFormTheFolderWasPassed) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_.path());
  ASSERT_TRUE(watcher_->watch("root", true).has_value());
  fs::current_path(cwd);
  write(root() / "rel.txt", "x");
  EXPECT_TRUE(rec_.saw(Kind::created, {fs::path("root") / "rel.txt"}));
}

TEST_F(FileWatcherTest, NestedWatchesEachReportAndEndApart) {
  fs::create_directories(root() / "inner");
  ASSERT_TRUE(watcher_->watch(root(), true).has_value());
  ASSERT_TRUE(watcher_->watch(root() / "inner", false).has_value());
  write(root() / "inner" / "both.txt", "x");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "inner" / "both.txt"}));
  ASSERT_TRUE(watcher_->unwatch(root()).has_value());
  rec_.clear();
  // The inner watch shares the kernel's watch of that folder and stays;
  // changes arrive in order, so once the inner file is reported the outer
  // one would have been.
  write(root() / "outer.txt", "z");
  write(root() / "inner" / "inner-only.txt", "y");
  EXPECT_TRUE(rec_.saw(Kind::created, {root() / "inner" / "inner-only.txt"}));
  EXPECT_FALSE(rec_.saw_any_below(root() / "outer.txt"));
}

TEST_F(FileWatcherTest, BadRequestsAreRefusedWithTheirReason) {
  EXPECT_EQ(watcher_->watch(dir_.path() / "missing", true).error().text, (dir_.path() / "missing").string() + " is not a folder");
  write(dir_.path() / "file.txt", "x");
  EXPECT_FALSE(watcher_->watch(dir_.path() / "file.txt", true).has_value());
  ASSERT_TRUE(watcher_->watch(root(), true).has_value());
  EXPECT_EQ(watcher_->watch(root(), false).error().text, root().string() + " is watched already");
  EXPECT_EQ(watcher_->unwatch(dir_.path()).error().text, dir_.path().string() + " is not watched");
}

TEST(FileWatcher, StopsWhileChangesPourIn) {
  novra::testing::ScratchDir dir;
  std::atomic<int> seen{0};
  auto watcher = FileWatcher::create([&](std::expected<WatchEvent, PlatformError>) { ++seen; }).value();
  ASSERT_TRUE(watcher->watch(dir.path(), true).has_value());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) write(dir.path() / ("f" + std::to_string(i % 50)), "x");
  });
  while (seen.load() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  watcher.reset();
  stop = true;
  writer.join();
  const int after = seen.load();
  write(dir.path() / "late", "y");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(seen.load(), after);
}

}  // namespace
}  // namespace novra::platform
