/*
 * Sends named commands with JSON bodies through a real command table and compares the text that
 * comes back, which starts with "ok:" or "err:". The fixture registers the app's commands and
 * gives them an AppState whose stores write into a scratch folder. A test can therefore follow one
 * call into its answer, the state held in memory, the file on disk and the events caught by the
 * sink. For a refused call the same places are checked for having stayed as they were.
 */
#include "src/command/core_commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/command/app_commands.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/file_bytes.hpp"
#include "testing/private_mounts.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app {
namespace {

// Member order matters: `app` takes the addresses of the sink, the state and the task runtime, and
// `table` is built on `app`. Destruction runs in reverse, so the table and the handle go before
// the things they point to.
struct CoreCommands : ::testing::Test {
  novra::testing::ScratchDir dir;
  testing::RecordingSink sink;
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime app_tasks;
  AppHandle app{&sink, &state, app_tasks.get()};
  CommandTable table{app};
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>();
  int services_started = 0;
  std::vector<std::string> disabled;

  void SetUp() override {
    register_app_commands(table);
    // These two callbacks stand in for the real side effects and only record them, so a test can
    // tell whether a change of modules reached services and chips.
    app.start_module_services = [this] { ++services_started; };
    app.chips_disabled = [this](const std::vector<std::string>& ids) { disabled.insert(disabled.end(), ids.begin(), ids.end()); };
    AppShared& s = *app_state->shared;
    s.settings.value.path = dir / "settings.json";
    s.settings.value.settings.serverUrl = "http://studio:8787";
    // The snapshot test compares the whole settings object, which holds only launchAtLogin and
    // serverUrl, so this value turning up there would fail it.
    s.settings.value.settings.cloudPublishableKey = "pk_never_shown";
    s.modules.value.path = dir / "modules.json";
    // This starting set, `graph` from "local" with no revision, is what the refused-save checks
    // expect to find untouched.
    s.modules.value.file.modules = {{"graph", std::nullopt}};
    s.modules.value.file.source = "local";
    s.device_profile.value.path = dir / "device-profile.json";
    // The state is handed over last, once its paths and settings are filled in and before a test
    // can make its first call.
    state.manage(app_state);
  }

  // The dispatch result only says that the request was taken up. A command that fails still
  // dispatches, and its failure arrives as "err:" text in the answer.
  std::string call(std::string name, std::string body = "{}") {
    auto c = testing::make_call(std::move(name), std::move(body));
    EXPECT_TRUE(table.dispatch(c.request));
    return testing::answer_of(c);
  }
  // Shared by two tests that make the save fail in different ways. An ASSERT inside it ends only
  // this helper, not the test that called it.
  void expect_refused_save(const std::string& reason);
};

TEST_F(CoreCommands, VersionAndHostConfig) {
  EXPECT_EQ(call("engine_api_version"), R"(ok:"0.28.0")");
  std::string config = call("get_host_config");
  ASSERT_TRUE(config.starts_with("ok:"));
  // `substr(3)` drops "ok:". The ordered parser keeps members as they were written, where the
  // plain one would sort them, so the key list below checks order as well as names.
  auto j = nlohmann::ordered_json::parse(config.substr(3));
  ASSERT_EQ(j.size(), 1u);
  const auto& c = j.at("appConfig");
  std::vector<std::string> keys;
  for (auto& [k, v] : c.items()) {
    keys.push_back(k);
    EXPECT_TRUE(v.is_string()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"productName", "engineApiVersion", "defaultServerUrl", "appUpdateFeedPath",
                                             "appUpdateProgressEvent", "engineEventName", "cloudUrl",
                                             "cloudPublishableKey", "cloudSignupUrl", "chipSigningPubkey",
                                             "cloudChipFilesPath", "desktopDownloadWindowsPath",
                                             "desktopDownloadMacPath"}));
  EXPECT_EQ(c["productName"], "Novra");
  EXPECT_EQ(c["engineEventName"], "engine-event");
  EXPECT_EQ(c["desktopDownloadWindowsPath"], "");
  EXPECT_EQ(c["appUpdateFeedPath"], "/v1/app-update/latest.json");
}

TEST_F(CoreCommands, DeviceProfileBeforeAndAfterTheProbe) {
  EXPECT_EQ(call("get_device_profile"), "ok:null");
  {
    // The lock sits in its own block so that it is released before the next call; a command taking
    // the same mutex on another thread would otherwise wait on this one while the test waits for
    // its answer.
    std::lock_guard lock(app_state->shared->device_profile.mutex);
    device::DeviceProfile p;
    p.capturedAt = 5;
    p.os = "Debian 12";
    app_state->shared->device_profile.value.profile = p;
  }
  std::string got = call("get_device_profile");
  // Only the start is compared, because the test sets no more than these two profile fields.
  EXPECT_TRUE(got.starts_with(R"(ok:{"capturedAt":5,"os":"Debian 12")")) << got;
}

TEST_F(CoreCommands, SnapshotCarriesVersionSettingsAndModules) {
  // `active` lists ids alone, and a set without a catalog revision leaves that member out instead
  // of writing null.
  EXPECT_EQ(call("get_snapshot"),
            R"(ok:{"apiVersion":"0.28.0","settings":{"launchAtLogin":false,"serverUrl":"http://studio:8787"},)"
            R"("modules":{"active":["graph"],"source":"local","updatedAt":0}})");
}

// What start-up kept answers as the engine events a listening page would
// have had.
TEST_F(CoreCommands, StartupErrorsAnswerTheKeptEvents) {
  EXPECT_EQ(call("get_startup_errors"), "ok:[]");
  {
    std::lock_guard lock(app_state->shared->startup_errors.mutex);
    // One error has both a code and a domain and the other has neither, so the answer must show
    // that absent members are left out.
    app_state->shared->startup_errors.value = {
        {.message = "roots.json was set aside", .code = core::ApiErrorCode::io, .domain = "vault"},
        {.message = "plain", .code = std::nullopt, .domain = std::nullopt}};
  }
  EXPECT_EQ(call("get_startup_errors"),
            R"(ok:[{"type":"error","message":"roots.json was set aside","code":"io","domain":"vault"},)"
            R"({"type":"error","message":"plain"}])");
}

TEST_F(CoreCommands, SetActiveModulesSavesAnnouncesAndAnswers) {
  // `note` is not a known member and is passed over without an error. The config of `vault` is not
  // in the answer, which lists ids only, but it must reach the file.
  std::string got = call("set_active_modules",
                         R"({"set":{"modules":[{"id":"vault","config":{"b":1}},{"id":"graph"}],"source":"catalog",)"
                         R"("catalogRevision":4,"note":"ignored"}})");
  ASSERT_TRUE(got.starts_with(R"(ok:{"active":["vault","graph"],"source":"catalog","catalogRevision":4,"updatedAt":)"))
      << got;
  EXPECT_EQ(services_started, 1);
  auto events = sink.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "engine-event");
  // The event's state is built from the answer's own text, so the two must agree byte for byte,
  // including the updatedAt value that the prefix check above leaves open.
  EXPECT_EQ(events[0].second, R"({"type":"modulesChanged","state":)" + got.substr(3) + "}");
  auto saved = stores::load_modules_file(dir / "modules.json");
  EXPECT_EQ(saved.file.source, "catalog");
  ASSERT_EQ(saved.file.modules.size(), 2u);
  EXPECT_EQ(saved.file.modules[0].config, nlohmann::json({{"b", 1}}));
}

TEST_F(CoreCommands, CatalogRevisionIsAnUnsigned64BitNumber) {
  // 18446744073709551615 is 2^64 - 1, the largest unsigned 64-bit value. Passing through a double
  // would round it to 2^64, so both the answer and the file must carry it as an integer.
  std::string top = call("set_active_modules", R"({"set":{"modules":[],"source":"catalog","catalogRevision":18446744073709551615}})");
  EXPECT_TRUE(top.starts_with(R"(ok:{"active":[],"source":"catalog","catalogRevision":18446744073709551615,)")) << top;
  EXPECT_EQ(stores::load_modules_file(dir / "modules.json").file.catalogRevision, 18446744073709551615u);
  // Empties the sink of the event from the successful save, so that the last check counts only
  // what the refused calls announced.
  sink.taken();
  // One value below the range, one fraction, and one that is exactly one past the maximum.
  for (const char* bad : {"-1", "1.5", "18446744073709551616"}) {
    std::string got = call("set_active_modules", std::string(R"({"set":{"modules":[],"source":"x","catalogRevision":)") + bad + "}}");
    EXPECT_TRUE(got.starts_with("err:")) << bad << ": " << got;
    // Each bad call names source "x", so a set applied in spite of the error would show here.
    EXPECT_EQ(app_state->shared->modules.value.file.source, "catalog") << bad;
  }
  EXPECT_TRUE(sink.taken().empty());
}

TEST_F(CoreCommands, SetActiveModulesWithoutModulesChangesNothing) {
  std::string got = call("set_active_modules", R"({"set":{"source":"x"}})");
  // An argument that cannot be decoded answers with a plain JSON string, not with the code and
  // message object that a failed save gives. `dump()` adds the quotes and escapes.
  EXPECT_EQ(got, "err:" + nlohmann::json("invalid args `set` for command `set_active_modules`: missing field `modules`")
                              .dump());
  EXPECT_EQ(app_state->shared->modules.value.file.source, "local");
  EXPECT_TRUE(sink.taken().empty());
  EXPECT_EQ(services_started, 0);
}

// A refused save answers a retryable io error with the store's text and leaves
// the held set as stored: the snapshot keeps the old set, no service starts,
// no chip is switched off and nothing is announced.
void CoreCommands::expect_refused_save(const std::string& reason) {
  // The new set differs from the held one in id, source and revision, so even a partly applied
  // change is noticed.
  std::string got = call("set_active_modules", R"({"set":{"modules":[{"id":"flow"}],"source":"catalog","catalogRevision":9}})");
  ASSERT_TRUE(got.starts_with(R"(err:{"code":"io","message":"failed to persist module set: io error at )")) << got;
  // The middle of the message is matched only by the system's reason, since the text around it
  // depends on the scratch folder's path.
  EXPECT_NE(got.find(reason), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(R"(","retryable":true})")) << got;
  EXPECT_TRUE(sink.taken().empty());
  EXPECT_EQ(services_started, 0);
  EXPECT_TRUE(disabled.empty());
  EXPECT_NE(call("get_snapshot").find(R"("modules":{"active":["graph"],"source":"local","updatedAt":0}})"),
            std::string::npos);
  const stores::ModulesFile& held = app_state->shared->modules.value.file;
  // The snapshot shows ids only, so the held struct is compared as well to cover the config and
  // the revision.
  EXPECT_EQ(held.modules, (std::vector<stores::ActiveModule>{{"graph", std::nullopt}}));
  EXPECT_EQ(held.catalogRevision, std::nullopt);
}

TEST_F(CoreCommands, RefusedSaveLeavesTheHeldModulesAsStored) {
  // A regular file used as a parent folder makes the open fail with ENOTDIR. That holds for root
  // too, which permission bits alone would not stop.
  novra::testing::write_file(dir / "blocker", "a file where a folder should be");
  app_state->shared->modules.value.path = dir / "blocker" / "modules.json";
  expect_refused_save("Not a directory");
}

TEST_F(CoreCommands, ReadOnlyDataRootRefusesTheModulesSaveAndLaterSavesGoThrough) {
  NOVRA_WITH_PRIVATE_MOUNTS();
  // The file has to be written while the folder still accepts writes. Its bytes are kept to show
  // that the refused save did not alter it.
  ASSERT_TRUE(stores::write_modules_file(app_state->shared->modules.value.file, dir / "modules.json"));
  const std::string stored = novra::testing::read_file(dir / "modules.json");
  {
    // The read-only mount lasts as long as this object. The save after the block succeeds only
    // because the mount has ended by then.
    auto mount = novra::testing::TestMount::read_only(dir.path());
    ASSERT_TRUE(mount) << mount.error();
    expect_refused_save("Read-only file system");
    EXPECT_EQ(novra::testing::read_file(dir / "modules.json"), stored);
  }
  std::string got = call("set_active_modules", R"({"set":{"modules":[{"id":"flow"}],"source":"catalog"}})");
  EXPECT_TRUE(got.starts_with(R"(ok:{"active":["flow"],"source":"catalog","updatedAt":)")) << got;
  // `graph` left the active set, so its chip is switched off, and just once: the refused attempt
  // before it added nothing to the list.
  EXPECT_EQ(disabled, (std::vector<std::string>{"graph"}));
  EXPECT_EQ(stores::load_modules_file(dir / "modules.json").file.modules,
            (std::vector<stores::ActiveModule>{{"flow", std::nullopt}}));
}

TEST_F(CoreCommands, KnowledgeDocsForChips) {
  EXPECT_TRUE(call("caps_knowledge_docs", R"({"pluginId":"ghost"})").starts_with(R"(err:{"code":"invalidArgument")"));
  // The lookup gives a chip's grants, or nullopt for an id it does not know. `blind` is known but
  // lacks "knowledge:read", so it gets permissionDenied where the unknown `ghost` above got
  // invalidArgument.
  app.chip_grants = [](std::string_view id) -> std::optional<std::set<std::string>> {
    if (id == "reader") return std::set<std::string>{"knowledge:read"};
    if (id == "blind") return std::set<std::string>{"opener"};
    return std::nullopt;
  };
  EXPECT_TRUE(call("caps_knowledge_docs", R"({"pluginId":"blind"})").starts_with(R"(err:{"code":"permissionDenied")"));
  EXPECT_EQ(call("caps_knowledge_docs", R"({"pluginId":"reader"})"), "ok:[]");
  {
    auto& k = *app_state->shared->knowledge;
    std::lock_guard lock(k.mutex);
    core::KnowledgeDocument b;
    b.id = "b";
    b.name = "Beta.pdf";
    b.addedAt = core::datetime_from_unix_ms(1000);
    // A negative page count is answered as 0, as the expected text below shows.
    b.pageCount = -3;
    // The answer carries only the number of chunks, here 2, and not their text.
    b.chunks = {{"c1", "x", 1, std::nullopt}, {"c2", "y", 2, std::nullopt}};
    b.sourceType = "pdf";
    core::KnowledgeDocument a;
    a.id = "a";
    a.name = "Alpha.md";
    a.addedAt = core::datetime_from_unix_ms(2000);
    a.pageCount = 4;
    a.tags = std::vector<std::string>{"hr"};
    // `b` goes in before `a` and comes out first, so the answer is sorted neither by id nor by
    // name.
    k.value.set_documents({b, a});
  }
  EXPECT_EQ(call("caps_knowledge_docs", R"({"pluginId":"reader"})"),
            R"(ok:[{"id":"b","name":"Beta.pdf","addedAt":1000,"pageCount":0,"chunkCount":2,"sourceType":"pdf"},)"
            R"({"id":"a","name":"Alpha.md","addedAt":2000,"pageCount":4,"chunkCount":0,"tags":["hr"]}])");
}

}  // namespace
}  // namespace novra::app
