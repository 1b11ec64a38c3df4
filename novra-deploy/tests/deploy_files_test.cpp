// The target list on disk: its exact layout, the first save making the
// folder, and a damaged file kept beside itself instead of being overwritten.
#include "novra-deploy/deploy_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

// Points the data root at a scratch folder for each test. The folder is declared before the
// variable that holds its path, so it exists first and outlives the setting.
class DeployFiles : public ::testing::Test {
 protected:
  // Spelled out by hand instead of asking deploy_targets_path, so that the accessor can be tested
  // against it.
  fs::path list() const { return data_ / "server-deploy" / "targets.json"; }
  novra::testing::ScratchDir data_;
  novra::testing::ScopedEnv env_{"NOVRA_DATA_DIR", data_.path().c_str()};
};

// The values follow the field order of the target: id, label, host, port, user, address, folder.
DeployTarget sample(std::string id, std::uint16_t port = 22) {
  return DeployTarget{std::move(id), "Studio", "10.0.0.5", port, "deploy", "https://team.example", "/srv/novra"};
}

TEST_F(DeployFiles, PathsFollowTheDataRoot) {
  EXPECT_EQ(deploy_dir(), data_ / "server-deploy");
  EXPECT_EQ(deploy_key_path(), data_ / "server-deploy/id_ed25519");
  EXPECT_EQ(deploy_public_key_path(), data_ / "server-deploy/id_ed25519.pub");
  EXPECT_EQ(deploy_known_hosts_path(), data_ / "server-deploy/known_hosts");
  EXPECT_EQ(deploy_targets_path(), list());
  EXPECT_FALSE(fs::exists(data_ / "server-deploy")) << "the accessors touch nothing";
}

TEST_F(DeployFiles, FirstSaveMakesTheFolderAndWritesTheExactLayout) {
  auto empty = deploy_targets_load({});
  EXPECT_TRUE(empty.targets.empty());
  // A list that was never saved is the normal first start, so neither damage nor a read error is
  // reported.
  EXPECT_FALSE(empty.quarantined || empty.unreadable);
  ASSERT_TRUE(deploy_targets_save({}));
  EXPECT_EQ(read_file(list()), "[]");
  ASSERT_TRUE(deploy_targets_save({sample("srv-1"), sample("srv-2", 2222)}));
  // The whole text is compared, so a change of indent, key order or final line break shows up
  // here.
  EXPECT_EQ(read_file(list()),
            "[\n  {\n    \"id\": \"srv-1\",\n    \"label\": \"Studio\",\n    \"sshHost\": \"10.0.0.5\",\n"
            "    \"sshPort\": 22,\n    \"sshUser\": \"deploy\",\n    \"serverUrl\": \"https://team.example\",\n"
            "    \"projectDir\": \"/srv/novra\"\n  },\n  {\n    \"id\": \"srv-2\",\n    \"label\": \"Studio\",\n"
            "    \"sshHost\": \"10.0.0.5\",\n    \"sshPort\": 2222,\n    \"sshUser\": \"deploy\",\n"
            "    \"serverUrl\": \"https://team.example\",\n    \"projectDir\": \"/srv/novra\"\n  }\n]");
  // The temporary file must be gone once the save has succeeded.
  EXPECT_FALSE(fs::exists(list().parent_path() / "targets.json.tmp"));
  auto loaded = deploy_targets_load({});
  EXPECT_EQ(loaded.targets, (std::vector<DeployTarget>{sample("srv-1"), sample("srv-2", 2222)}));
  // The compact form has the same keys without white space; 40 characters reach just before the
  // closing quote of "sshHost".
  EXPECT_EQ(deploy_targets_to_json(loaded.targets).substr(0, 40), R"([{"id":"srv-1","label":"Studio","sshHost)");
}

// An element may be an array of the seven values in field order, or an object. The additional
// "note" key must not make the list count as damaged.
TEST_F(DeployFiles, ElementsReadAsArraysAndUnknownKeysAreIgnored) {
  write_file(list(), R"([["srv-9","L","h",2200,"u","http://s","/p"],)"
                     R"({"id":"srv-8","label":"M","sshHost":"h2","sshPort":22,"sshUser":"u2",)"
                     R"("serverUrl":"http://t","projectDir":"/q","note":"extra"}])");
  auto loaded = deploy_targets_load({});
  ASSERT_EQ(loaded.targets.size(), 2u);
  EXPECT_EQ(loaded.targets[0], (DeployTarget{"srv-9", "L", "h", 2200, "u", "http://s", "/p"}));
  EXPECT_EQ(loaded.targets[1].projectDir, "/q");
}

// The cases are text that is no JSON, an object instead of the list, a missing field, a repeated
// key and a port one above 65535. Each must leave the list empty, the file moved aside and the
// next save working.
TEST_F(DeployFiles, DamagedListIsKeptBesideItselfAndTheNextSaveStartsFresh) {
  const std::string good = R"({"id":"srv-1","label":"A","sshHost":"h","sshPort":22,"sshUser":"u","serverUrl":"http://s","projectDir":"/p"})";
  const char* damaged[] = {
      "not json",
      "{}",
      R"([{"id":"srv-1","label":"A","sshHost":"h","sshPort":22,"sshUser":"u","serverUrl":"http://s"}])",  // no projectDir
      R"([{"id":"a","id":"b","label":"A","sshHost":"h","sshPort":22,"sshUser":"u","serverUrl":"http://s","projectDir":"/p"}])",
      R"([{"id":"srv-1","label":"A","sshHost":"h","sshPort":65536,"sshUser":"u","serverUrl":"http://s","projectDir":"/p"}])",
  };
  for (const char* bytes : damaged) {
    SCOPED_TRACE(bytes);
    fs::remove_all(list().parent_path());
    // Puts the damage behind a good element: "not json" becomes a list whose first entry is fine,
    // and even that entry must not be returned.
    const std::string text = "[" + good + "," + std::string(bytes) + "]";
    // Both the element form and the whole-file form of the damage.
    for (const std::string& content : {std::string(bytes), text}) {
      // Removes the copy from the pass before; otherwise the ".corrupt" name would be taken and
      // this copy would get another one.
      fs::remove_all(list().parent_path());
      write_file(list(), content);
      auto loaded = deploy_targets_load({});
      EXPECT_TRUE(loaded.targets.empty()) << "one bad element empties the whole list";
      ASSERT_TRUE(loaded.quarantined);
      EXPECT_FALSE(fs::exists(list()));
      EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt")), content);
      // The list file is gone by now, so this save writes a new one and must leave the copy beside
      // it alone.
      ASSERT_TRUE(deploy_targets_save({sample("srv-5")}));
      EXPECT_EQ(deploy_targets_load({}).targets, std::vector<DeployTarget>{sample("srv-5")});
      EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt")), content) << "the save kept the damaged copy";
    }
  }
  // A second damaged file does not replace the first quarantined copy.
  write_file(list(), "second damage");
  EXPECT_TRUE(deploy_targets_load({}).quarantined);
  // The copy still there is from the last pass of the loop: the fifth case in its wrapped form.
  EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt")), "[" + good + "," + damaged[4] + "]");
  // With the plain name taken, the process id is added, so both damaged texts survive.
  EXPECT_EQ(read_file(fs::path(list().native() + ".corrupt." + std::to_string(::getpid()))), "second damage");
}

// Parsing must reach the end of the file: a second array after a complete first one is damage,
// while blanks and a line break are not.
TEST_F(DeployFiles, TrailingTextAfterTheArrayIsDamage) {
  write_file(list(), "[] []");
  EXPECT_TRUE(deploy_targets_load({}).quarantined);
  write_file(list(), "[]  \n");
  auto loaded = deploy_targets_load({});
  EXPECT_FALSE(loaded.quarantined) << "white space after the array is fine";
  EXPECT_TRUE(fs::exists(list()));
}

// A read error differs from damage: the content is unknown, so nothing is moved aside and the
// caller learns of it through `unreadable`.
TEST_F(DeployFiles, AListThatCannotBeReadIsReportedAndLeftInPlace) {
  fs::create_directories(list());  // a folder where the file should be
  auto loaded = deploy_targets_load({});
  EXPECT_TRUE(loaded.targets.empty());
  EXPECT_TRUE(loaded.unreadable);
  EXPECT_TRUE(fs::is_directory(list()));
  // The save can't put its file where a folder stands, and must report that as an io error rather
  // than claim success.
  auto saved = deploy_targets_save({sample("srv-1")});
  ASSERT_FALSE(saved) << "rename over a folder fails";
  EXPECT_EQ(saved.error().code, core::ApiErrorCode::io);
}

}  // namespace
}  // namespace novra::deploy
