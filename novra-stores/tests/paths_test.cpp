#include "novra-stores/paths.hpp"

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

TEST(DataRoot, DiscoveryDocumentWithoutOverride) {
  ScopedEnv dir("NOVRA_DATA_DIR", nullptr);
  {
    ScopedEnv pd("ProgramData", "/srv/pd");
    EXPECT_EQ(discovery_path().string(), "/srv/pd/Novra/agent-mcp-discovery.json");
  }
  {
    ScopedEnv pd("ProgramData", "");
    EXPECT_EQ(discovery_path().string(), "Novra/agent-mcp-discovery.json");
  }
  ScopedEnv pd("ProgramData", nullptr);
  EXPECT_EQ(discovery_path().filename(), "agent-mcp-discovery.json");
  EXPECT_EQ(discovery_path().parent_path().filename(), "Novra");
}

TEST(DataRoot, EnsureCreatesTheFolder) {
  ScratchDir tmp;
  ScopedEnv dir("NOVRA_DATA_DIR", (tmp / "deep/root").c_str());
  auto made = ensure_data_root();
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(*made));
  EXPECT_TRUE(ensure_data_root().has_value());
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
