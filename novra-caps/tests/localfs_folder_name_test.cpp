#include "novra-caps/localfs/folder_name.hpp"

#include <gtest/gtest.h>

namespace novra::caps::localfs {
namespace {

TEST(LocalfsFolderName, CleansProposedNames) {
  struct Case {
    std::string proposed;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"  ../../Windows  ", "Windows"},
      {"\u3000\u00a0tool\u2003", "tool"},  // any Unicode white space is trimmed
      {"\u00dcn\u00efcode tool", "n-code-tool"},  // one "-" per character, not per byte
      {"a--b", "a--b"},
      {"my.tool_v2", "my.tool_v2"},
      {"", "Plugin"},
      {"...", "Plugin"},
      {"-.-", "Plugin"},
      {"-._-", "_"},
      {"..", "Plugin"},
      {"a/b\\c:d", "a-b-c-d"},
      {"\xf0\x9f\x8e\xa8 art", "art"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {std::string(59, 'x') + ".y", std::string(59, 'x') + "."},  // cut at 60 may end in "."
  };
  for (const Case& c : cases) EXPECT_EQ(localfs_folder_name(c.proposed), c.name) << c.proposed;
}

}  // namespace
}  // namespace novra::caps::localfs
