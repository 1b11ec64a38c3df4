/*
 * Builds a scratch folder holding a plain file, a pipe, two symlinks and a subfolder, then runs
 * one table of cases through read_regular_file. Each row pairs a name with a link policy and a
 * byte limit, and gives the errno expected, or 0 when the text must come back. The folder goes
 * when dir leaves scope.
 */
#include "platform/regular_file.hpp"

#include <sys/stat.h>
#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

// Every name below is what a folder walk or a model's side-file lookup could
// meet; only regular files within the limit are read, and nothing blocks.
TEST(RegularFile, OnlyRegularFilesWithinTheLimitAreRead) {
  testing::ScratchDir dir;
  const auto at = [&](const char* name) { return dir.path() / name; };
  {
    std::ofstream(at("plain.md")) << "twelve bytes";
  }
  ASSERT_EQ(::mkfifo(at("pipe.md").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", at("zero.md"));
  // The relative target resolves from the link's own folder, so this reaches the plain.md written
  // above.
  std::filesystem::create_symlink("plain.md", at("link.md"));
  std::filesystem::create_directory(at("folder.md"));

  struct Case {
    const char* name;
    LinkPolicy links;
    std::uint64_t limit;
    int error;  // 0: read
  };
  // The text is 12 bytes long, so a limit of 12 still reads it and 11 gives EFBIG: the limit is
  // inclusive.
  const Case cases[] = {
      {"plain.md", LinkPolicy::refuse, 12, 0},
      {"plain.md", LinkPolicy::refuse, 11, EFBIG},
      {"pipe.md", LinkPolicy::follow, 1 << 20, EINVAL},
      {"zero.md", LinkPolicy::follow, 1 << 20, EINVAL},
      {"zero.md", LinkPolicy::refuse, 1 << 20, ELOOP},
      {"link.md", LinkPolicy::follow, 1 << 20, 0},
      {"link.md", LinkPolicy::refuse, 1 << 20, ELOOP},
      {"folder.md", LinkPolicy::follow, 1 << 20, EINVAL},
      {"missing.md", LinkPolicy::follow, 1 << 20, ENOENT},
  };
  for (const Case& c : cases) {
    auto text = read_regular_file(at(c.name), c.links, c.limit);
    if (c.error == 0) {
      ASSERT_TRUE(text.has_value()) << c.name << ": " << text.error().text();
      EXPECT_EQ(*text, "twelve bytes") << c.name;
      continue;
    }
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error().error.value(), c.error) << c.name << ": " << text.error().text();
    EXPECT_EQ(text.error().path, at(c.name));
  }
}

}  // namespace
}  // namespace novra::platform
