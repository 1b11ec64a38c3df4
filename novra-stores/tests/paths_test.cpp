/*
 * Checks where the program keeps its data and how that folder is prepared. The root comes from
 * NOVRA_DATA_DIR, or else from a Novra folder under XDG_DATA_HOME, and the other paths are built
 * on it. The environment belongs to the whole process and is read on each call, so every test sets
 * the variables it depends on. The later cases work on real folders: ensure_data_root must create
 * or close the root, or refuse it, and migrate_vault2_scope must rename a folder without
 * overwriting another.
 */
#include "novra-stores/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"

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
  // A value that is blank or not valid UTF-8 counts as unset. Otherwise it is kept to the letter,
  // spaces and relative form included; a trailing slash stays in the root but is not doubled when
  // a name is joined on.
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
  // Covers the value set just above while that guard is still alive; a root remembered from the
  // first call would still give /d/x.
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

// The mask keeps the set-id and sticky bits, so a comparison with 0700 also fails if one of those
// is left. If stat fails, the failure is recorded and 0 is returned.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(DataRoot, EnsureCreatesTheFolderForItsUserOnly) {
  ScratchDir tmp;
  {
    // Two levels are missing and the name ends in a slash; both levels must be made.
    ScopedEnv dir("NOVRA_DATA_DIR", (tmp / "deep/root/").c_str());
    auto made = ensure_data_root();
    ASSERT_TRUE(made.has_value()) << store_error_display(made.error());
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    EXPECT_EQ(mode_of(tmp / "deep/root"), 0700u);
    // A second call finds the folder there and must succeed as well.
    EXPECT_TRUE(ensure_data_root().has_value());
  }
  {
    testing::write_file(tmp / "file", "x");
    ScopedEnv file("NOVRA_DATA_DIR", (tmp / "file").c_str());
    auto refused = ensure_data_root();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(store_error_display(refused.error()), "io error at " + (tmp / "file").string() + ": Not a directory");
  }
  // A root already there, of this user, is closed to 0700 whatever its mode
  // and whoever named it; what is inside stays.
  struct Case {
    const char* name;
    mode_t mode;
    bool named;  // by NOVRA_DATA_DIR, else the default under XDG_DATA_HOME
  };
  for (const Case& c : {Case{"open to all", 0777, true}, Case{"readable by all", 0755, true},
                        Case{"group", 0750, false}, Case{"open default", 0777, false},
                        Case{"set-group-id", 02770, true}}) {
    SCOPED_TRACE(c.name);
    // The default root has Novra added under XDG_DATA_HOME, while a named root is used as given.
    const auto root = c.named ? tmp / c.name : tmp / c.name / "Novra";
    std::filesystem::create_directories(root);
    testing::write_file(root / "settings.json", "{}");
    // Set explicitly because the umask takes bits off the mode of a newly made folder.
    ASSERT_EQ(::chmod(root.c_str(), c.mode), 0);
    ScopedEnv dir("NOVRA_DATA_DIR", c.named ? root.c_str() : nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", (tmp / c.name).c_str());
    auto ensured = ensure_data_root();
    ASSERT_TRUE(ensured.has_value()) << store_error_display(ensured.error());
    EXPECT_EQ(*ensured, root);
    EXPECT_EQ(mode_of(root), 0700u);
    EXPECT_EQ(testing::read_file(root / "settings.json"), "{}");
  }
}

TEST(DataRoot, AnotherUsersFolderIsRefusedAndLeftAsItIs) {
  // Giving a folder to another user takes root, so the test is skipped for others; nullopt means
  // the requirement is met.
  NOVRA_REQUIRE_OR_SKIP(::geteuid() == 0 ? std::nullopt
                                         : std::optional<std::string>("making a folder of another user needs root"));
  ScratchDir tmp;
  const auto theirs = tmp / "theirs";
  std::filesystem::create_directories(theirs);
  // Open to everyone, so the refusal can only come from the owner and not from missing access.
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chown(theirs.c_str(), testing::kNobody, testing::kNobody), 0);
  ScopedEnv dir("NOVRA_DATA_DIR", theirs.c_str());
  auto refused = ensure_data_root();
  ASSERT_FALSE(refused.has_value());
  // A refusal and not an io error: the system would have allowed the use, the program's own rule
  // does not.
  EXPECT_TRUE(std::holds_alternative<StoreRefusal>(refused.error()));
  EXPECT_EQ(store_error_display(refused.error()),
            "the data root " + theirs.string() + " belongs to another user (uid 65534), not to this one (uid 0); set "
            "NOVRA_DATA_DIR to a folder of your own");
  // The owner must be checked before the mode is changed, since root's chmod would succeed here.
  EXPECT_EQ(mode_of(theirs), 0777u) << "another user's folder is not changed";
}

TEST(DataRoot, MigrateVault2Scope) {
  ScratchDir tmp;
  testing::write_file(tmp / "scopes/vault2/a.txt", "a");
  migrate_vault2_scope(tmp.path());
  EXPECT_FALSE(std::filesystem::exists(tmp / "scopes/vault2"));
  EXPECT_EQ(testing::read_file(tmp / "scopes/vault/a.txt"), "a");
  migrate_vault2_scope(tmp.path());  // nothing left to do
  EXPECT_TRUE(std::filesystem::exists(tmp / "scopes/vault/a.txt"));

  // With both folders present nothing is merged: b.txt stays in vault2 and does not appear in
  // vault.
  testing::write_file(tmp / "scopes/vault2/b.txt", "b");
  migrate_vault2_scope(tmp.path());  // both exist: untouched
  EXPECT_TRUE(std::filesystem::exists(tmp / "scopes/vault2/b.txt"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "scopes/vault/b.txt"));
}

}  // namespace
}  // namespace novra::stores
