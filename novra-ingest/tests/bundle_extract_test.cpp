/*
 * Checks how a fetched file is moved into a folder under a free name, both within one file system
 * and across two. Each test fills a scratch folder with files that already hold the wanted name,
 * places a new one, and then looks at the chosen name, the content, the vanished source and the
 * untouched older files.
 */
#include "novra-ingest/bundle_extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "novra-ingest/tests/transfer_fixture.hpp"

namespace novra::ingest {
namespace {
using novra::testing::read_file;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;

TEST(ServerFilePlacement, NeverReplacesAndTakesTheNextFreeName) {
  ScratchDir dir;
  fs::path folder = dir.path() / "Downloads";
  write_file(folder / "pack.tar.gz", "mine");
  write_file(folder / "pack (2).tar.gz", "mine too");
  struct Case {
    std::string content;
    // The cases depend on their order: "pack.tar.gz" and "(2)" are taken beforehand, so the first
    // file gets (3), and its presence pushes the second to (4). The number goes before the whole
    // ".tar.gz", not just before ".gz".
    std::string want;
  } cases[] = {{"a", "pack (3).tar.gz"}, {"b", "pack (4).tar.gz"}};
  for (const Case& c : cases) {
    write_file(dir.path() / "incoming", c.content);
    auto placed = place_in_folder(dir.path() / "incoming", folder, "pack.tar.gz");
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ(*placed, folder / c.want);
    EXPECT_EQ(read_file(*placed), c.content);
    EXPECT_FALSE(fs::exists(dir.path() / "incoming"));
  }
  EXPECT_EQ(read_file(folder / "pack.tar.gz"), "mine");
  EXPECT_EQ(read_file(folder / "pack (2).tar.gz"), "mine too");

  // A missing source must not leave an empty file behind under the name it would have got.
  auto missing = place_in_folder(dir.path() / "gone", folder, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, core::ApiErrorCode::io);
  EXPECT_FALSE(fs::exists(folder / "x"));
}

// The temporary root and the Downloads folder are often on different file
// systems, where a rename cannot move the file.
TEST(ServerFilePlacement, AcrossFileSystems) {
  ScratchDir dir;
  fs::path shm = "/dev/shm";
  // Equal device numbers mean a plain rename would work and the copying path would go untested, so
  // the test is skipped.
  struct stat a {}, b {};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // The process id keeps parallel test runs apart in the shared /dev/shm folder.
  auto source = fs::path(shm) / ("novra-placement-test-" + std::to_string(::getpid()));
  write_file(source, std::string(20000, 'q'));
  write_file(dir.path() / "out" / "f.bin", "old");
  auto placed = place_in_folder(source, dir.path() / "out", "f.bin");
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(*placed, dir.path() / "out" / "f (2).bin");
  EXPECT_EQ(read_file(*placed), std::string(20000, 'q'));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(read_file(dir.path() / "out" / "f.bin"), "old");
}

}  // namespace
}  // namespace novra::ingest
