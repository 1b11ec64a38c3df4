// Every chip-facing command of the capability services called on the real
// program, headless, through its command channel: once by a chip that
// declared the capability and once by one that did not.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/tests/private_keyring.hpp"
#include "src/tests/headless_program.hpp"
#include "src/tests/installed_chip.hpp"
#include "testing/scratch_dir.hpp"

namespace novra {
namespace {
using json = nlohmann::json;
using platform::testing::inside_private_keyring;

using app::testing::HeadlessProgram;

// Every chip gets the root alias "lib" whatever its grants, which is what lets "plain", installed
// with an empty list, bind a folder to it later.
void install_chip(const std::filesystem::path& data, const std::string& id, const json& grants) {
  app::testing::write_installed_chip(data / "plugins", id, {{"grants", grants}, {"fsRoots", {{{"alias", "lib"}}}}});
}

// The filter names the Inner suite only, so the run it starts does not include this test and
// cannot start itself again. Run directly, outside the keyring, the inner test skips.
TEST(CapsEndToEnd, OnPrivateKeyring) { platform::testing::run_inner_tests_on_private_keyring("CapsEndToEndInner.*", 1); }

// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership of the pointer; nothing here may delete it.
const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new platform::testing::PrivateKeyringEnvironment);

// Builds the complete answer, so code, message and retryable flag are all compared exactly. For
// "plain" and "secrets" the message reads: plugin 'plain' did not declare the 'secrets'
// capability.
std::string refusal(const std::string& chip, const std::string& cap) {
  return R"(err:{"code":"permissionDenied","message":"plugin ')" + chip + "' did not declare the '" + cap +
         R"(' capability","retryable":false})";
}

// Both chips are written to disk before the program starts. One program then serves the whole
// test, so each step sees the state that earlier steps left.
TEST(CapsEndToEndInner, AllowedAndRefused) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring of CapsEndToEnd.OnPrivateKeyring";
  novra::testing::ScratchDir scratch;
  auto data = scratch.path() / "data";
  install_chip(data, "granted", {"secrets", "backup", "data:doc", "bus:sub:t", "bus:pub:t", "bus:serve:ds", "bus:rpc:granted"});
  install_chip(data, "plain", json::array());
  std::filesystem::create_directories(scratch.path() / "library");
  HeadlessProgram program(NOVRA_PROGRAM, data);

  // The data commands word their refusal without quotes around the capability, so refusal() cannot
  // build it.
  const std::string not_doc =
      R"(err:{"code":"permissionDenied","message":"plugin 'plain' did not declare the data:doc capability","retryable":false})";
  struct Case {
    std::string command;
    json args;
    std::string allowed;  // empty: any success
    std::string refused;
  };
  // The order of rows matters, as later ones read what earlier ones stored: offer comes before
  // pull, put before get and query, and the secret is set before it is looked up, listed and
  // deleted. The document is deleted last, which leaves the collection empty for the restore
  // below. Its body is given with b first but expected with a first, because json objects keep
  // their keys sorted.
  const std::vector<Case> cases = {
      {"caps_bus_subscribe", {{"topic", "t"}}, "ok:null", refusal("plain", "bus:sub:t")},
      {"caps_bus_publish", {{"topic", "t"}, {"payload", nullptr}}, "ok:null", refusal("plain", "bus:pub:t")},
      {"caps_bus_offer", {{"datasetId", "ds"}, {"blobId", "ab.png"}, {"meta", {{"n", 1}}}}, "ok:null", refusal("plain", "bus:serve:ds")},
      {"caps_bus_pull", {{"source", "granted"}, {"datasetId", "ds"}}, R"(ok:{"blobId":"ab.png","meta":{"n":1}})",
       refusal("plain", "bus:rpc:granted")},
      {"caps_data_put", {{"collection", "notes"}, {"id", "a"}, {"body", {{"b", 1}, {"a", 2}}}}, "ok:null", not_doc},
      {"caps_data_get", {{"collection", "notes"}, {"id", "a"}}, R"(ok:{"a":2,"b":1})", not_doc},
      {"caps_data_query", {{"collection", "notes"}}, R"(ok:[{"id":"a","body":{"a":2,"b":1}}])", not_doc},
      {"caps_secrets_set", {{"name", "api"}, {"value", "hunter2-hunter2"}}, "ok:null", refusal("plain", "secrets")},
      {"caps_secrets_has", {{"name", "api"}}, "ok:true", refusal("plain", "secrets")},
      {"caps_secrets_list", json::object(), R"(ok:["api"])", refusal("plain", "secrets")},
      {"caps_secrets_delete", {{"name", "api"}}, "ok:null", refusal("plain", "secrets")},
      {"caps_backup_export", json::object(), "", refusal("plain", "backup")},
      {"caps_data_del", {{"collection", "notes"}, {"id", "a"}}, "ok:true", not_doc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The two calls differ in pluginId alone, so a different answer can come only from what each
    // chip declared.
    json granted = c.args, plain = c.args;
    granted["pluginId"] = "granted";
    plain["pluginId"] = "plain";
    std::string got = program.call(c.command, granted);
    // The blob id is not known in advance, so only the start of the answer is checked.
    if (c.allowed.empty()) EXPECT_TRUE(got.starts_with("ok:{\"blobId\":")) << got;
    else EXPECT_EQ(got, c.allowed);
    EXPECT_EQ(program.call(c.command, plain), c.refused);
  }
  // Backup round trip through the program.
  auto exported = json::parse(program.call("caps_backup_export", {{"pluginId", "granted"}}).substr(3));
  // The blob comes from a second export, made after the last row of the table deleted document
  // "a"; hence one collection but 0 docs.
  EXPECT_EQ(program.call("caps_backup_restore", {{"pluginId", "granted"}, {"blobId", exported["blobId"]}}),
            R"(ok:{"collections":1,"docs":0})");  // the emptied collection folder stays
  EXPECT_EQ(program.call("caps_backup_restore", {{"pluginId", "plain"}, {"blobId", exported["blobId"]}}),
            refusal("plain", "backup"));
  // Roots need no capability, only an installed chip.
  std::string lib = (scratch.path() / "library").string();
  // The path is pasted into the expected JSON as it is, so it must contain no character that JSON
  // would escape.
  EXPECT_EQ(program.call("caps_bind_root", {{"pluginId", "plain"}, {"alias", "lib"}, {"path", lib}}),
            R"(ok:[{"alias":"lib","prompt":null,"path":")" + lib + R"("}])");
  // An id that was never installed is answered in two ways: listing its roots gives an empty list,
  // while unsubscribing is an invalidArgument error.
  EXPECT_EQ(program.call("caps_list_roots", {{"pluginId", "ghost"}}), "ok:[]");
  EXPECT_EQ(program.call("caps_bus_unsubscribe", {{"pluginId", "ghost"}, {"topic", "t"}}),
            R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
  EXPECT_EQ(program.call("caps_version", {{"ns", "files"}}), "ok:4");
}

}  // namespace
}  // namespace novra
