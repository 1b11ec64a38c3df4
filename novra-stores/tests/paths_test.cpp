#include "novra-stores/paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::stores {
namespace {
using testing::ScopedEnv;
using testing::ScratchDir;

TEST(DataRoot, OverrideIsTakenExactlyWhenNotBlank) {
  ScopedEnv xdg("XDG_DATA_HOME", "/xdg/data");
  struct Case {
    const char* value;
    const char* root;
    const char* settings;
  };
  const Case cases[] = {
      {nullptr, "/xdg/data/Novra", "/xdg/data/Novra/settings.json"},
      {"   ", "/xdg/data/Novra", "/xdg/data/Novra/settings.json"},
      {"\xff", "/xdg/data/Novra", "/xdg/data/Novra/settings.json"},
      {" /d/x ", " /d/x ", " /d/x /settings.json"},
      {"/d/x/", "/d/x/", "/d/x/settings.json"},
      {"rel/dir", "rel/dir", "rel/dir/settings.json"},
  };
  for (const Case& c : cases) {
    ScopedEnv dir("NOVRA_DATA_DIR", c.value);
    EXPECT_EQ(data_root().string(), c.root) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(settings_file_path().string(), c.settings);
    EXPECT_EQ(data_root_overridden(), std::string(c.root) != "/xdg/data/Novra");
  }
  ScopedEnv dir("NOVRA_DATA_DIR", "/d/x/");
  EXPECT_EQ(plugins_dir().string(), "/d/x/plugins");
  EXPECT_EQ(discovery_path().string(), "/d/x/agent-mcp-discovery.json");
  ScopedEnv other("NOVRA_DATA_DIR", "/d/y");
  EXPECT_EQ(artistvault_dir().string(), "/d/y/artistvault");  // read again on every call
}

TEST(DataRoot, DiscoveryDocumentWithoutOverrideIsPerUser) {
  ScopedEnv dir("NOVRA_DATA_DIR", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", "/home/artist/.local/share");
  EXPECT_EQ(discovery_path().string(), "/home/artist/.local/share/Novra/agent-mcp-discovery.json");
  ScopedEnv pd("ProgramData", "/srv/pd");  // a Windows variable has no say here
  EXPECT_EQ(discovery_path().string(), "/home/artist/.local/share/Novra/agent-mcp-discovery.json");
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataRoot, EnsureCreatesTheFolderForItsUserOnly) {
  ScratchDir tmp;
  {
    ScopedEnv dir("NOVRA_DATA_DIR", (tmp / "deep/root/").c_str());
    auto made = ensure_data_root();
    ASSERT_TRUE(made.has_value()) << made.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    EXPECT_EQ(mode_of(tmp / "deep/root"), 0700u);
    EXPECT_TRUE(ensure_data_root().has_value());
  }
  {
    // A folder the user named keeps its mode; a file in the way is an error.
    std::filesystem::create_directories(tmp / "chosen");
    ASSERT_EQ(::chmod((tmp / "chosen").c_str(), 0755), 0);
    ScopedEnv dir("NOVRA_DATA_DIR", (tmp / "chosen").c_str());
    ASSERT_TRUE(ensure_data_root().has_value());
    EXPECT_EQ(mode_of(tmp / "chosen"), 0755u);
    testing::write_file(tmp / "file", "x");
    ScopedEnv file("NOVRA_DATA_DIR", (tmp / "file").c_str());
    EXPECT_FALSE(ensure_data_root().has_value());
  }
  // The default root left open by an earlier run is closed.
  ScopedEnv dir("NOVRA_DATA_DIR", nullptr);
  ScopedEnv xdg("XDG_DATA_HOME", (tmp / "xdg").c_str());
  std::filesystem::create_directories(tmp / "xdg/Novra");
  ASSERT_EQ(::chmod((tmp / "xdg/Novra").c_str(), 0755), 0);
  ASSERT_TRUE(ensure_data_root().has_value());
  EXPECT_EQ(mode_of(tmp / "xdg/Novra"), 0700u);
}

TEST(DataRoot, MigrateVault2Scope) {
  ScratchDir tmp;
  testing::write_file(tmp / "scopes/vault2/a.txt", "a");
  migrate_vault2_scope(tmp.path());
  EXPECT_FALSE(std::filesystem::exists(tmp / "scopes/vault2"));
  EXPECT_EQ(testing::read_file(tmp / "scopes/vault/a.txt"), "a");
  migrate_vault2_scope(tmp.path());  // nothing left to do
  EXPECT_TRUE(std::filesystem::exists(tmp / "scopes/vault/a.txt"));

  testing::write_file(tmp / "scopes/vault2/b.txt", "b");
  migrate_vault2_scope(tmp.path());  // both exist: untouched
  EXPECT_TRUE(std::filesystem::exists(tmp / "scopes/vault2/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "scopes/vault/b.txt"));
}

}  // namespace
}  // namespace novra::stores
