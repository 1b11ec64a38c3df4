#include "src/startup/load_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/private_files.hpp"

namespace novra::app::startup {
namespace {

TEST(ScopeFolders, OnlyExactRuleNamesOtherThanMain) {
  const auto root = platform::make_private_temp_dir("scopes-").value();
  for (const std::string& d : std::vector<std::string>{"a_b-1", "Main", "main", " lead", "x2", std::string(65, 'a')})
    std::filesystem::create_directories(root / d);
  std::ofstream(root / "y") << "file";
  std::filesystem::create_directory_symlink(root / "x2", root / "link");
  auto names = usable_scope_names(root);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_b-1", "link", "x2"}));
  EXPECT_TRUE(usable_scope_names(root / "missing").empty());
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace novra::app::startup
