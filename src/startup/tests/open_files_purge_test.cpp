/*
 * Runs the purge on a real private temp folder, with file write times set relative to a chosen
 * instant that is also handed to purge_open_files as the current time. Each test prepares a tree,
 * purges once and checks what is left on disk. Together they pin the age limit, the removal of
 * emptied folders and the handling of symbolic links.
 */
#include "src/startup/open_files_purge.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/private_files.hpp"

namespace novra::app::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OpenFilesPurge : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::make_private_temp_dir("purge-").value();
    dir_ = root_ / "open-files";
    fs::create_directories(dir_);
    // A fixed "now" well clear of the file system's own clock.
    now_ = fs::file_time_type::clock::now() - 1000h;
  }
  void TearDown() override { fs::remove_all(root_); }
  // The age is subtracted from now_, so a negative one lies in the future. The temporary stream
  // closes at the end of its statement, before the time is set; a later write would replace that
  // time.
  fs::path file(const fs::path& rel, fs::file_time_type::duration age) {
    auto p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    fs::last_write_time(p, now_ - age);
    return p;
  }
  fs::path root_, dir_;
  fs::file_time_type now_;
};

TEST_F(OpenFilesPurge, DeletesOnlyPastTheDayBoundary) {
  auto old = file("old.psd", 86401s);
  // Exactly 86400 s is still kept, while one millisecond more, as in over.bin, is deleted.
  auto day = file("day.psd", 86400s);
  auto fresh = file("fresh.png", 10s);
  auto future = file("future.png", -5000h);
  auto just_over = file("over.bin", 86400s + 1ms);
  purge_open_files(dir_, now_);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(day));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_FALSE(fs::exists(just_over));
  EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(OpenFilesPurge, FoldersDepthFirstAndLinksLeftAlone) {
  // Deleting a.txt empties "deeper", and removing that empties "gone", so one purge must handle
  // children before their parents.
  file("gone/deeper/a.txt", 90000s);
  auto kept = file("kept/young.txt", 60s);
  file("kept/old.txt", 90000s);
  fs::create_directories(dir_ / "empty");
  // Outside the folder, reached through links: never followed, links stay.
  const auto outside = root_ / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "precious.txt") << "keep";
  // At 100000 s this file is past the limit, so following either link would delete it.
  fs::last_write_time(outside / "precious.txt", now_ - 100000s);
  fs::create_directory_symlink(outside, dir_ / "link-to-folder");
  fs::create_symlink(outside / "precious.txt", dir_ / "link-to-file");

  purge_open_files(dir_, now_);
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  // This folder was made about 1000 hours after now_, so it goes for being empty, not for its age.
  EXPECT_FALSE(fs::exists(dir_ / "empty"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(dir_ / "kept" / "old.txt"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-folder"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link-to-file"));
  EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST_F(OpenFilesPurge, MissingFolderIsNothingToDo) {
  fs::remove_all(dir_);
  purge_open_files(dir_, now_);
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
}  // namespace novra::app::startup
