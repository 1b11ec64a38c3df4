/*
 * Exercises what start-up reads and tidies on disk: scope folders, the device profile, leftover
 * temporaries and damaged lists of vault folders. Each test works in its own private temporary
 * folder, and those that call load_app_shared first point NOVRA_DATA_DIR into it, because the
 * store paths are derived from that variable.
 */
#include "src/startup/load_state.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "novra-stores/paths.hpp"
#include "novra-stores/vault_roots.hpp"
#include "novra-vault/vault_scopes.hpp"
#include "platform/private_files.hpp"
#include "testing/scoped_env.hpp"

namespace novra::app::startup {
namespace {

TEST(ScopeFolders, OnlyExactRuleNamesOtherThanMain) {
  const auto root = platform::make_private_temp_dir("scopes-").value();
  // Three of these must be dropped for their names alone: both spellings of main, the one with a
  // leading space, and the one of 65 letters. The underscore, hyphen and digits of a_b-1 are
  // allowed.
  for (const std::string& d : std::vector<std::string>{"a_b-1", "Main", "main", " lead", "x2", std::string(65, 'a')})
    std::filesystem::create_directories(root / d);
  // The name y would pass the rule, so its absence from the result shows that plain files are not
  // counted; the link below is, because it leads to a folder.
  std::ofstream(root / "y") << "file";
  std::filesystem::create_directory_symlink(root / "x2", root / "link");
  auto names = usable_scope_names(root);
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a_b-1", "link", "x2"}));
  EXPECT_TRUE(usable_scope_names(root / "missing").empty());
  std::filesystem::remove_all(root);
}

// The profile probed at start-up is stamped in Unix milliseconds, the unit
// the refresh command stamps it in.
TEST(DeviceProfileAtStartUp, IsStampedInUnixMilliseconds) {
  const auto root = platform::make_private_temp_dir("profile-").value();
  auto shared = std::make_shared<AppShared>();
  shared->device_profile.value.path = root / "device-profile.json";
  auto unix_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The two readings bracket the stamp and so pin its unit: a stamp in seconds would be about a
  // thousand times too small for the lower bound, and one in microseconds would exceed the upper.
  const auto before = unix_ms();
  refresh_device_profile(shared);
  const auto after = unix_ms();
  {
    std::lock_guard lock(shared->device_profile.mutex);
    ASSERT_TRUE(shared->device_profile.value.profile);
    EXPECT_GE(shared->device_profile.value.profile->capturedAt, before);
    EXPECT_LE(shared->device_profile.value.profile->capturedAt, after);
  }
  EXPECT_TRUE(std::filesystem::exists(root / "device-profile.json"));
  std::filesystem::remove_all(root);
}

// A writer killed mid-write leaves its temporary beside the document; those
// in a library root's vault folder are the user's folder's clutter, and
// start-up takes them as it takes the data root's.
TEST(StaleTemporariesAtStartUp, GoFromTheVaultFoldersOfTheRootsToo) {
  const auto root = platform::make_private_temp_dir("stale-").value();
  novra::testing::ScopedEnv data("NOVRA_DATA_DIR", (root / "data").c_str());
  const std::filesystem::path lib = root / "lib";
  {
    // The block ends the store's lifetime once the root is written, before load_app_shared reads
    // the same data.
    auto store = ::novra::vault::open_scope_store(stores::artistvault_dir());
    store->value.roots = {{"r", lib.string(), "library", 1, std::nullopt}};
    ASSERT_TRUE(stores::write_vault_roots(store->value));
  }
  // Gives a process id whose owner has ended. The child is also reaped below, since an unreaped
  // zombie still holds its id and would look like a running writer.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);  // an ended writer
  // The name ends in the writer's id: for a child 4321 it is dev.json.tmp-4321. Start-up has to
  // find this folder through the root recorded above, as it lies outside the data root.
  const std::filesystem::path temp = lib / ".artistvault" / "state" / ("dev.json.tmp-" + std::to_string(child));
  std::filesystem::create_directories(temp.parent_path());
  std::ofstream(temp) << "{\"v\": 1, \"dev";
  auto shared = load_app_shared();
  EXPECT_FALSE(std::filesystem::exists(temp));
  std::filesystem::remove_all(root);
}

// A damaged list of vault folders is set aside at start, before any page
// listens; what happened is kept for the pages, naming both files.
TEST(DamagedRootsAtStartUp, AreSetAsideAndKeptForThePages) {
  const auto root = platform::make_private_temp_dir("roots-").value();
  novra::testing::ScopedEnv data("NOVRA_DATA_DIR", (root / "data").c_str());
  const auto main_roots = stores::artistvault_dir() / "roots.json";
  const auto scope_roots = stores::artistvault_dir() / "scopes" / "lead" / "roots.json";
  const auto good_roots = stores::artistvault_dir() / "scopes" / "ok" / "roots.json";
  // Two kinds of damage and one sound file: text cut off in the middle, valid JSON that is an
  // object where a list belongs, and an empty list, which must not be reported.
  for (const auto& [file, text] : std::vector<std::pair<std::filesystem::path, std::string>>{
           {main_roots, "[{\"id\":"}, {scope_roots, "{}"}, {good_roots, "[]"}}) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  auto shared = load_app_shared();
  std::vector<event::Error> kept;
  {
    // Copied under the mutex that guards the list, so the checks below run without holding it.
    std::lock_guard lock(shared->startup_errors.mutex);
    kept = shared->startup_errors.value;
  }
  ASSERT_EQ(kept.size(), 2u);
  // The order is part of the check: the main list's error comes first, then that of the scope
  // lead.
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const auto& file = i == 0 ? main_roots : scope_roots;
    const std::string aside = file.string() + ".corrupt";
    EXPECT_NE(kept[i].message.find(file.string() + " could not be read"), std::string::npos) << kept[i].message;
    EXPECT_NE(kept[i].message.find("set aside as " + aside + ";"), std::string::npos) << kept[i].message;
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(kept[i].code, core::ApiErrorCode::io);
    EXPECT_EQ(kept[i].domain, "vault");
  }
  std::ifstream in(main_roots.string() + ".corrupt");
  // The damaged bytes must survive unchanged under the new name, so that the file is moved and not
  // rewritten.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[{\"id\":");
  EXPECT_TRUE(std::filesystem::exists(good_roots));
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace novra::app::startup
