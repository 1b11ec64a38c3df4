/*
 * Checks that opening a file for mapping yields its exact bytes, accepts an empty file and refuses
 * anything that is missing or not a regular file.
 */
#include "platform/mapped_file.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

TEST(MappedFile, MapsRegularFilesOnly) {
  testing::ScratchDir dir;
  // The explicit length 7 keeps the embedded zero byte; without it the string would end after
  // "[1,".
  std::ofstream(dir.path() / "doc.json", std::ios::binary) << std::string("[1,\0 2]", 7);
  std::ofstream(dir.path() / "empty.json");
  std::filesystem::create_directories(dir.path() / "folder.json");
  ::mkfifo((dir.path() / "fifo.json").c_str(), 0600);

  auto doc = MappedFile::open(dir.path() / "doc.json");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->bytes(), std::string_view("[1,\0 2]", 7));
  MappedFile moved = std::move(*doc);
  EXPECT_EQ(moved.bytes().size(), 7u);
  // The move hands the mapping over, so the source must no longer show it.
  EXPECT_TRUE(doc->bytes().empty());

  auto empty = MappedFile::open(dir.path() / "empty.json");
  // mmap rejects a length of zero, yet an empty file must still open successfully.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  struct Case {
    const char* name;
    std::errc error;
  } refused[] = {{"missing.json", std::errc::no_such_file_or_directory},
                 {"folder.json", std::errc::invalid_argument},
                 {"fifo.json", std::errc::invalid_argument}};
  // A plain blocking open of a fifo waits for a writer, so the refusal must come without hanging.
  for (const Case& c : refused) {
    auto mapped = MappedFile::open(dir.path() / c.name);
    ASSERT_FALSE(mapped) << c.name;
    EXPECT_EQ(mapped.error(), std::make_error_code(c.error)) << c.name;
  }
}

}  // namespace
}  // namespace novra::platform
