/*
 * Tests the caps commands from end to end: each test sends JSON arguments through the command
 * table and compares the exact answer text. The fixture installs three chips with different grants
 * in a scratch data directory, builds the application state from them and registers the commands
 * with services that record their calls. Tests then act either as the main window or as a chip's
 * own page, which changes what some commands allow. Each test gets a new fixture, so documents,
 * secrets and bound folders do not carry over.
 */
#include "src/caps/caps_commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "novra-plugins/plugin_host.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/unprivileged.hpp"
#include "shell/scripted_dialogs.hpp"
#include "src/app/app_state.hpp"
#include "src/app/document_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps {
namespace {
using app::testing::answer_of;
using app::testing::make_call;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

// Member order matters: env_ is built from dir_, app_ takes the addresses of managed_ and the task
// runtime, and table_ is built on app_.
class CapsCommands : public ::testing::Test {
 protected:
  // The data directory is set in the initialiser list, so it is in place before the body writes
  // the first chip.
  CapsCommands() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    // "full" holds the grants the command table test needs but not "fs:read:lib", which the
    // document text test depends on.
    chip("full", {"secrets", "backup", "data:doc", "bus:sub:t", "bus:pub:t", "bus:serve:ds", "bus:rpc:full"});
    chip("bare", {});
    chip("reader", {"fs:read:lib"});
    app_.dialogs = &dialogs_;
    auto state = std::make_shared<AppState>();
    // The scan has to follow the chip() calls, as it fills the installed list from what is on
    // disk.
    state->installed->value = plugins::plugins_scan_dirs();
    state->plugin_host = std::make_shared<plugins::PluginHost>(stores::plugins_data_dir(), nullptr);
    state_ = state;
    managed_.manage(state);
    // Tells two cases apart: nullopt for a chip that is not installed, and an empty set for an
    // installed chip without a manifest. The lambda holds its own shared_ptr to the state.
    app_.chip_grants = [state](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    credentials_ = std::make_shared<platform::MemoryCredentialStore>();
    CapsServices services;
    services.credentials = credentials_;
    services.remember_secret = [this](std::string_view v) { remembered_.emplace_back(v); };
    // Keeps the receiver and the topic only, so tests on delivered_ say nothing about the payload.
    services.deliver_bus_event = [this](std::string_view to, const novra::caps::BusMessage& m) { delivered_.emplace_back(to, m.topic); };
    services.unload_chip = [this](std::string_view id) { unloaded_.emplace_back(id); };
    register_caps_commands(table_, std::move(services));
  }

  // Every chip declares the folder alias "lib" whatever its grants, so declaring a root and being
  // allowed to read it can be tested apart.
  void chip(const std::string& id, std::vector<std::string> grants) {
    app::testing::write_installed_chip(stores::plugins_dir(), id,
                                       {{"grants", grants}, {"fsRoots", {{{"alias", "lib"}, {"prompt", "Library"}}}}});
  }

  // Arguments go in as JSON text, so decoding is tested too. The answer is "ok:" or "err:"
  // followed by JSON. A command that the table does not know fails the test through the dispatch
  // check.
  std::string run(const std::string& command, const nlohmann::json& args,
                  shell::Caller caller = app::testing::main_caller()) {
    auto call = make_call(command, args.dump(), std::move(caller));
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return answer_of(call);
  }

  // The page of the chip's own window.
  shell::Caller chip_page(const std::string& id) {
    // For "full" the label is "pluginwin-full-chip". Binding the label is what ties the window to
    // the chip, so it must happen before the caller is used.
    const std::string label = "pluginwin-" + id + "-chip";
    table_.chip_windows().bind(label, id);
    return shell::Caller{label, "novra://localhost", shell::OriginKind::App, ""};
  }

  ScratchDir dir_;
  ScopedEnv env_;
  shell::ScriptedFileDialogs dialogs_;
  ManagedState managed_;
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{nullptr, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
  std::shared_ptr<AppState> state_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_;
  std::vector<std::string> remembered_;
  std::vector<std::pair<std::string, std::string>> delivered_;
  std::vector<std::string> unloaded_;
};

// Answers are compared as text, so the order of the keys and the quotes around both names are part
// of what is tested.
std::string denied(const std::string& chip, const std::string& cap) {
  return R"(err:{"code":"permissionDenied","message":"plugin ')" + chip + "' did not declare the '" + cap +
         R"(' capability","retryable":false})";
}

TEST_F(CapsCommands, EachCommandAllowedAndRefused) {
  struct Case {
    std::string command;
    nlohmann::json args;  // pluginId is added
    std::string allowed;  // the answer for "full"
    std::string refused;  // the answer for "bare"
  };
  // The refusal for data:doc has no quotes around the capability, so denied() cannot build it.
  const std::string not_doc = R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the data:doc capability","retryable":false})";
  // Rows run in order and build on each other: the offer must precede the pull, the put must
  // precede get, query and delete, and the secret must be set before it is found, listed and
  // deleted. The body {"z":1,"a":2} comes back as {"a":2,"z":1} because nlohmann::json sorts
  // object keys.
  const std::vector<Case> cases = {
      {"caps_bus_subscribe", {{"topic", "t"}}, "ok:null", denied("bare", "bus:sub:t")},
      {"caps_bus_publish", {{"topic", "t"}, {"payload", {{"n", 1}}}}, "ok:null", denied("bare", "bus:pub:t")},
      {"caps_bus_offer", {{"datasetId", "ds"}, {"blobId", "ab.png"}, {"meta", 1}}, "ok:null", denied("bare", "bus:serve:ds")},
      {"caps_bus_pull", {{"source", "full"}, {"datasetId", "ds"}}, R"(ok:{"blobId":"ab.png","meta":1})", denied("bare", "bus:rpc:full")},
      {"caps_data_put", {{"collection", "c"}, {"id", "a"}, {"body", {{"z", 1}, {"a", 2}}}}, "ok:null", not_doc},
      {"caps_data_get", {{"collection", "c"}, {"id", "a"}}, R"(ok:{"a":2,"z":1})", not_doc},
      {"caps_data_query", {{"collection", "c"}}, R"(ok:[{"id":"a","body":{"a":2,"z":1}}])", not_doc},
      {"caps_data_del", {{"collection", "c"}, {"id", "a"}}, "ok:true", not_doc},
      {"caps_secrets_set", {{"name", "token"}, {"value", "s3cret-value"}}, "ok:null", denied("bare", "secrets")},
      {"caps_secrets_has", {{"name", "token"}}, "ok:true", denied("bare", "secrets")},
      {"caps_secrets_list", nlohmann::json::object(), R"(ok:["token"])", denied("bare", "secrets")},
      {"caps_secrets_delete", {{"name", "token"}}, "ok:null", denied("bare", "secrets")},
      {"caps_backup_export", nlohmann::json::object(), "", denied("bare", "backup")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Both calls get the same arguments apart from the chip, so the difference in answers comes
    // from the grants.
    nlohmann::json full = c.args, bare = c.args;
    full["pluginId"] = "full";
    bare["pluginId"] = "bare";
    std::string got = run(c.command, full);
    // An empty expected answer marks a result whose blob id is not known in advance; only its
    // start is compared.
    if (c.allowed.empty()) EXPECT_TRUE(got.starts_with("ok:{\"blobId\":")) << got;
    else EXPECT_EQ(got, c.allowed);
    EXPECT_EQ(run(c.command, bare), c.refused);
  }
  // One entry shows that the granted call passed its value on and that the refused call by "bare"
  // did not.
  EXPECT_EQ(remembered_, std::vector<std::string>{"s3cret-value"});
  EXPECT_TRUE(delivered_.empty());  // nobody else subscribed to t
  // A chip that is not installed gets invalidArgument here, not the permissionDenied of an
  // installed chip without the grant.
  EXPECT_EQ(run("caps_data_put", {{"pluginId", "ghost"}, {"collection", "c"}, {"id", "a"}, {"body", 1}}),
            R"(err:{"code":"invalidArgument","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
  // Unsubscribing succeeds for a chip with no grants and no subscription.
  EXPECT_EQ(run("caps_bus_unsubscribe", {{"pluginId", "bare"}, {"topic", "t"}}), "ok:null");
  EXPECT_EQ(run("caps_version", {{"ns", "knowledge"}}), "ok:3");
}

TEST_F(CapsCommands, ReservedCollectionsAndBadSegments) {
  EXPECT_EQ(run("caps_data_put", {{"pluginId", "full"}, {"collection", "__secrets_index"}, {"id", "names"}, {"body", {"x"}}}),
            R"(err:{"code":"invalidArgument","message":"collection '__secrets_index' is reserved for the program","retryable":false})");
  // The space in "a b" makes the id invalid, and the message repeats the segment.
  EXPECT_EQ(run("caps_data_get", {{"pluginId", "full"}, {"collection", "c"}, {"id", "a b"}}),
            R"(err:{"code":"invalidArgument","message":"denied: invalid data segment a b","retryable":false})");
  // Reading the reserved collection is not refused as writing is. No secret has been set in this
  // test, so the answer is null.
  EXPECT_EQ(run("caps_data_get", {{"pluginId", "full"}, {"collection", "__secrets_index"}, {"id", "names"}}), "ok:null");
}

TEST_F(CapsCommands, DocumentFileErrorsNameTheDocumentAndItsPath) {
  // Root ignores the permission bits these checks rely on. When run as root, the test is therefore
  // repeated as another user: a pass there ends this run, and not_root means the checks can go on
  // right here.
  switch (novra::testing::rerun_as_unprivileged()) {
    case novra::testing::Unprivileged::passed: return;
    case novra::testing::Unprivileged::failed: FAIL() << "the run as an unprivileged user failed";
    case novra::testing::Unprivileged::unreachable: GTEST_SKIP() << "this build is not reachable by an unprivileged user";
    case novra::testing::Unprivileged::not_root: break;
  }
  const std::filesystem::path notes = stores::plugins_data_dir() / "full/data/notes";
  auto args = [](std::string id) {
    nlohmann::json a{{"pluginId", "full"}, {"collection", "notes"}};
    // The query takes no id, so an empty one is left out of the arguments instead of being sent as
    // "".
    if (!id.empty()) a["id"] = id;
    return a;
  };
  auto io = [](const std::string& message) {
    // The keys come out sorted as code, message, retryable, which matches the order in the
    // answers.
    return "err:" + nlohmann::json{{"code", "io"}, {"message", message}, {"retryable", false}}.dump();
  };
  ASSERT_EQ(run("caps_data_put", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "a"}, {"body", 1}}), "ok:null");
  ASSERT_EQ(run("caps_data_put", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "b"}, {"body", 2}}), "ok:null");

  const std::string a = (notes / "a.json").string();
  // Mode 0 takes away even the owner's right to read, while the document stays listed in its
  // folder.
  ASSERT_EQ(::chmod(a.c_str(), 0), 0);
  const std::string unreadable = io("io: doc a at " + a + " cannot be read: Permission denied");
  EXPECT_EQ(run("caps_data_query", args("")), unreadable) << "the whole collection fails, naming the one document";
  EXPECT_EQ(run("caps_data_get", args("a")), unreadable);
  // Restored now, so that the next failure can only come from the folder c.json.
  ASSERT_EQ(::chmod(a.c_str(), 0600), 0);

  const std::filesystem::path c = notes / "c.json";
  // A document with id "c" lives at c.json, so a folder of that name stands in its way.
  std::filesystem::create_directory(c);
  const std::string folder = io("io: doc c at " + c.string() + " is a folder where the document should be");
  EXPECT_EQ(run("caps_data_query", args("")), folder);
  EXPECT_EQ(run("caps_data_get", args("c")), folder);
  EXPECT_EQ(run("caps_data_put", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "c"}, {"body", 3}}), folder);
  EXPECT_EQ(run("caps_data_del", args("c")), folder);
  // A plain remove call deletes an empty directory without complaint, so the refusal alone would
  // not prove that the folder survived.
  EXPECT_TRUE(std::filesystem::is_directory(c)) << "an empty folder is not deleted as a document";
  std::filesystem::remove(c);

  // Without write permission on the folder no entry can be created or removed, though existing
  // files stay readable. That makes both the new document d and the deletion of b fail.
  ASSERT_EQ(::chmod(notes.c_str(), 0555), 0);
  EXPECT_EQ(run("caps_data_put", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "d"}, {"body", 4}}),
            io("io: doc d at " + (notes / "d.json").string() + " cannot be written: Permission denied"));
  EXPECT_EQ(run("caps_data_del", args("b")),
            io("io: doc b at " + (notes / "b.json").string() + " cannot be removed: Permission denied"));
  // Write permission is needed again so that the scratch directory can be emptied.
  ASSERT_EQ(::chmod(notes.c_str(), 0755), 0);
  // The failed operations left no trace: b is still there, d was never created, and a is readable
  // again.
  EXPECT_EQ(run("caps_data_query", args("")), R"(ok:[{"id":"a","body":1},{"id":"b","body":2}])");
}

TEST_F(CapsCommands, RootsListAndBind) {
  // A declared root is listed before it is bound, with a null path.
  EXPECT_EQ(run("caps_list_roots", {{"pluginId", "full"}}), R"(ok:[{"alias":"lib","prompt":"Library","path":null}])");
  std::filesystem::create_directories(dir_ / "lib");
  std::string lib = (dir_ / "lib").string();
  // The main window's path is taken as given, with no dialog, unlike a bind from a chip page.
  EXPECT_EQ(run("caps_bind_root", {{"pluginId", "full"}, {"alias", "lib"}, {"path", lib}}),
            R"(ok:[{"alias":"lib","prompt":"Library","path":")" + lib + R"("}])");
  // Binding a folder unloads the chip, exactly once here.
  EXPECT_EQ(unloaded_, std::vector<std::string>{"full"});
  EXPECT_EQ(run("caps_bind_root", {{"pluginId", "full"}, {"alias", "other"}, {"path", lib}}),
            R"(err:{"code":"invalidArgument","message":"plugin 'full' does not declare fs root 'other'","retryable":false})");
  // Binding for an unknown chip fails with pluginFailed, while listing its roots below gives an
  // empty list and no error.
  EXPECT_EQ(run("caps_bind_root", {{"pluginId", "ghost"}, {"alias", "lib"}, {"path", lib}}),
            R"(err:{"code":"pluginFailed","message":"plugin 'ghost' is not installed / not compatible","retryable":false})");
  EXPECT_EQ(run("caps_list_roots", {{"pluginId", "ghost"}}), "ok:[]");
}

TEST_F(CapsCommands, BackupRoundTripRefusesOtherChips) {
  run("caps_data_put", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "a"}, {"body", 1}});
  // substr(3) drops the "ok:" prefix to leave plain JSON.
  auto exported = nlohmann::json::parse(run("caps_backup_export", {{"pluginId", "full"}}).substr(3));
  std::string blob = exported["blobId"];
  // The document is deleted after the export, so the value read at the end can only come from the
  // restore.
  run("caps_data_del", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "a"}});
  EXPECT_EQ(run("caps_backup_restore", {{"pluginId", "full"}, {"blobId", blob}}), R"(ok:{"collections":1,"docs":1})");
  EXPECT_EQ(run("caps_data_get", {{"pluginId", "full"}, {"collection", "notes"}, {"id", "a"}}), "ok:1");
}

TEST_F(CapsCommands, PublishDeliversToOtherSubscribers) {
  // Subscribes directly on the bus, since "listener" is not an installed chip and has no grants to
  // pass the command with.
  state_->plugin_host->bus()->subscribe_topic("listener", "t");
  EXPECT_EQ(run("caps_bus_publish", {{"pluginId", "full"}, {"topic", "t"}, {"payload", nullptr}}), "ok:null");
  // Fatal if wrong, because the next line indexes the first entry.
  ASSERT_EQ(delivered_.size(), 1u);
  EXPECT_EQ(delivered_[0].first, "listener");
}

TEST_F(CapsCommands, AChipPageBindsOnlyTheFolderTheUserPicks) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "picked");
  const std::string picked = (dir_ / "picked").string();
  const auto page = chip_page("full");
  // The path sent by the page is only where the dialog starts; the folder that gets bound is the
  // one picked there.
  auto bind = [&](const std::string& alias, const std::string& path) {
    return run("caps_bind_root", {{"pluginId", "full"}, {"alias", alias}, {"path", path}}, page);
  };
  // Each push scripts the reply to one dialog, so replies must be queued in the order of the binds
  // that open one.
  dialogs_.push(std::vector<fs::path>{dir_ / "picked"});
  EXPECT_EQ(bind("lib", "/"), R"(ok:[{"alias":"lib","prompt":"Library","path":")" + picked + R"("}])");
  dialogs_.push(std::vector<fs::path>{});  // cancelled
  EXPECT_EQ(bind("lib", "/"),
            R"(err:{"code":"invalidState","message":"no folder was chosen for fs root 'lib'","retryable":false})");
  // A dialog that could not open is no choice of the user's: its reason comes back.
  dialogs_.push(std::string("the dialog could not open"));
  EXPECT_EQ(bind("lib", "/etc"), R"(err:{"code":"internal","message":"the dialog could not open","retryable":false})");
  // An alias the chip does not declare asks the user nothing.
  EXPECT_EQ(bind("other", "/"),
            R"(err:{"code":"invalidArgument","message":"plugin 'full' does not declare fs root 'other'","retryable":false})");
  const auto asked = dialogs_.asked();
  // Four binds but three dialogs: the undeclared alias was refused before any dialog opened.
  ASSERT_EQ(asked.size(), 3u);
  for (const auto& a : asked) EXPECT_EQ(a.kind, shell::ScriptedFileDialogs::Asked::Kind::folder);
  EXPECT_EQ(asked[0].start_folder, fs::path("/"));
  // The third dialog belongs to the bind that sent "/etc", which shows up as its starting folder.
  EXPECT_EQ(asked[2].start_folder, fs::path("/etc"));
  // Neither the cancelled dialog nor the failed one disturbed the folder bound first.
  EXPECT_EQ(run("caps_list_roots", {{"pluginId", "full"}}), R"(ok:[{"alias":"lib","prompt":"Library","path":")" + picked + R"("}])");
}

TEST_F(CapsCommands, ChipPagesExtractDocumentTextOnlyInsideTheirReadableRoots) {
  namespace fs = std::filesystem;
  // Registered in this test alone, so the row check further down sees only the commands from the
  // fixture.
  register_document_text_commands(table_);
  write_file(dir_ / "lib" / "notes.md", "inside");
  write_file(dir_ / "secret.md", "outside");
  // The link sits inside the bound folder but points outside it, so a check on the path's text
  // alone would let it through.
  fs::create_symlink(dir_ / "secret.md", dir_ / "lib" / "link.md");
  // The main window binds the folder for both chips, so only the grant "fs:read:lib" sets them
  // apart.
  for (const char* id : {"reader", "full"})
    ASSERT_TRUE(run("caps_bind_root", {{"pluginId", id}, {"alias", "lib"}, {"path", (dir_ / "lib").string()}}).starts_with("ok:"));
  const auto reader = chip_page("reader");
  const auto full = chip_page("full");  // binds lib, but holds no fs:read:lib
  // One text serves all refusals, so a page cannot tell a missing file from a forbidden one.
  auto refused = [](const std::string& id) {
    return R"(err:{"code":"permissionDenied","message":"chip `)" + id +
           R"(` may read documents only inside the folders bound to it for reading","retryable":false})";
  };
  struct Case {
    shell::Caller caller;
    fs::path path;
    std::string answer;
  };
  // Covers the plain outside path, the way out through "..", the link and a missing file. The last
  // row shows that the main window is not held to the chip's folders.
  const Case cases[] = {
      {reader, dir_ / "lib" / "notes.md", R"(ok:"inside")"},
      {reader, dir_ / "secret.md", refused("reader")},
      {reader, dir_ / "lib" / ".." / "secret.md", refused("reader")},
      {reader, dir_ / "lib" / "link.md", refused("reader")},
      {reader, dir_ / "lib" / "missing.md", refused("reader")},
      {full, dir_ / "lib" / "notes.md", refused("full")},
      {app::testing::main_caller(), dir_ / "secret.md", R"(ok:"outside")"},
  };
  for (const auto& c : cases) {
    // Adds the window label and path to a failure message, since several rows share the same
    // expected answer.
    SCOPED_TRACE(c.caller.window_label + " " + c.path.string());
    EXPECT_EQ(run("extract_document_text", {{"path", c.path.string()}}, c.caller), c.answer);
  }
}

// Every caps command is registered as its row of the full table says: its
// arguments, its state, where it runs (caps_bind_root holds a blocking-pool
// thread while its dialog is open) and how it answers.
TEST_F(CapsCommands, RegisteredCommandsMatchTheirRows) {
  // Checks first that the fixture registered commands at all, so the comparison has something to
  // work on.
  ASSERT_GT(table_.size(), 0u);
  app::testing::expect_table_matches_rows(table_);
}

}  // namespace
}  // namespace novra::app::caps
