/*
 * Tests get_settings, update_settings and the launch-at-login sync through a real command table.
 * The fixture seeds an AppState whose settings file lies in a scratch folder, and registers it as
 * managed state. A test then compares four places that have to agree after an update: the answer,
 * the file on disk, the events in the sink and the calls counted by the fake autostart. The
 * failure tests make the save itself fail and check that none of the four moved.
 */
#include "src/command/settings_commands.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/app/launch_at_login.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-log/logging.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/file_bytes.hpp"
#include "testing/private_mounts.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app {
namespace {

// Stands in for the system's autostart entry and counts the requests to change it. `state` can
// hold an error, which is how a test plays a facility that cannot tell whether the entry exists.
struct FakeAutostart final : LaunchAtLogin {
  std::expected<bool, AppError> state = false;
  bool fail_change = false;
  int enables = 0, disables = 0;
  std::expected<bool, AppError> is_enabled() override { return state; }
  std::expected<void, AppError> enable() override {
    // Counted before the failure check, so a refused enable counts as an attempt while `state`
    // stays as it was.
    ++enables;
    if (fail_change) return std::unexpected(AppError{"no autostart folder"});
    state = true;
    return {};
  }
  std::expected<void, AppError> disable() override {
    ++disables;
    state = false;
    return {};
  }
};

struct SettingsCommands : ::testing::Test {
  novra::testing::ScratchDir dir;
  testing::RecordingSink sink;
  FakeAutostart autostart;
  ManagedState state;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{&sink, &state, tasks.get(), nullptr, nullptr, &autostart};
  CommandTable table{app};
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>();

  void SetUp() override {
    register_app_commands(table);
    // Written without the lock because no command has been dispatched yet. The path has to be set
    // here, as update_settings saves to it.
    auto& s = app_state->shared->settings.value;
    s.path = dir / "settings.json";
    s.settings.serverUrl = "http://old:8787";
    s.settings.cloudUrl = "https://cloud.example";
    // The cloud fields are seeded so that the tests can show two things: the public view leaves
    // them out, and a save still writes them.
    s.settings.cloudPublishableKey = "pk_secret";
    state.manage(app_state);
  }

  std::string call(std::string name, std::string body = "{}") {
    auto c = testing::make_call(std::move(name), std::move(body));
    EXPECT_TRUE(table.dispatch(c.request));
    return testing::answer_of(c);
  }
  void expect_refused_save(const std::string& reason);
};

TEST_F(SettingsCommands, GetShowsOnlyThePublicView) {
  EXPECT_EQ(call("get_settings"), R"(ok:{"launchAtLogin":false,"serverUrl":"http://old:8787"})");
  app_state->shared->settings.value.settings.serverUrl.reset();
  // An unset server address is left out of the answer, not written as null.
  EXPECT_EQ(call("get_settings"), R"(ok:{"launchAtLogin":false})");
}

TEST_F(SettingsCommands, UpdateAppliesOnlyLaunchAtLogin) {
  // The patch also names a server address. The answer, the event and the file all keep the old
  // one.
  EXPECT_EQ(call("update_settings", R"({"settings":{"launchAtLogin":true,"serverUrl":"http://new:1"}})"),
            R"(ok:{"launchAtLogin":true,"serverUrl":"http://old:8787"})");
  EXPECT_EQ(autostart.enables, 1);
  auto events = sink.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second,
            R"({"type":"settingsChanged","settings":{"launchAtLogin":true,"serverUrl":"http://old:8787"}})");
  // Read back from the file, so this checks what was saved and not just what is held in memory.
  auto stored = stores::load_settings(dir / "settings.json");
  EXPECT_TRUE(stored.settings.launchAtLogin);
  EXPECT_EQ(stored.settings.serverUrl, "http://old:8787");
  EXPECT_EQ(stored.settings.cloudPublishableKey, "pk_secret") << "the whole record is saved";
}

TEST_F(SettingsCommands, PatchThatChangesNothingStillSavesAndAnnounces) {
  // Three ways to change nothing: an empty patch, a null value, and a field that is accepted but
  // not applied.
  for (const char* patch : {R"({"settings":{}})", R"({"settings":{"launchAtLogin":null}})",
                            R"({"settings":{"serverUrl":"http://x"}})"}) {
    // Removed before each round, so that the file found afterwards can only come from that round's
    // save.
    std::filesystem::remove(dir / "settings.json");
    EXPECT_EQ(call("update_settings", patch), R"(ok:{"launchAtLogin":false,"serverUrl":"http://old:8787"})") << patch;
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json")) << patch;
    EXPECT_EQ(sink.taken().size(), 1u) << patch;
  }
  EXPECT_EQ(autostart.enables + autostart.disables, 0) << "the entry already matches";
}

TEST_F(SettingsCommands, BadPatches) {
  auto err = [](const char* text) { return "err:" + nlohmann::json(text).dump(); };
  EXPECT_EQ(call("update_settings", "{}"),
            err("invalid args `settings` for command `update_settings`: command update_settings missing required key "
                "settings"));
  EXPECT_EQ(call("update_settings", R"({"settings":{"launchAtLogin":"yes"}})"),
            err("invalid args `settings` for command `update_settings`: invalid type: string \"yes\", expected a "
                "boolean"));
  // The server address is checked for its type even though its value would not be applied.
  EXPECT_EQ(call("update_settings", R"({"settings":{"serverUrl":1}})"),
            err("invalid args `settings` for command `update_settings`: invalid type: integer `1`, expected a string"));
  // A patch that fails to parse stops before the save and before the announcement.
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
  EXPECT_TRUE(sink.taken().empty());
}

// A refused save answers io with the store's text and leaves the held
// settings as stored: get_settings and the snapshot keep the old value.
void SettingsCommands::expect_refused_save(const std::string& reason) {
  // Expects launchAtLogin to be held as false, the sink to be empty and no enable to have been
  // counted yet; callers have to arrange that first.
  std::string got = call("update_settings", R"({"settings":{"launchAtLogin":true}})");
  EXPECT_TRUE(got.starts_with(R"(err:{"code":"io","message":"io error at )")) << got;
  EXPECT_NE(got.find(reason), std::string::npos) << got;
  EXPECT_EQ(got.find("retryable"), std::string::npos);
  // No event and no enable after a failed save: the save comes first, and the other two depend on
  // it.
  EXPECT_TRUE(sink.taken().empty());
  EXPECT_EQ(autostart.enables, 0);
  EXPECT_EQ(call("get_settings"), R"(ok:{"launchAtLogin":false,"serverUrl":"http://old:8787"})");
  std::string snapshot = call("get_snapshot");
  EXPECT_NE(snapshot.find(R"("settings":{"launchAtLogin":false,"serverUrl":"http://old:8787"})"), std::string::npos)
      << snapshot;
}

TEST_F(SettingsCommands, RefusedSaveLeavesTheHeldSettingsAsStored) {
  novra::testing::write_file(dir / "blocker", "a file where a folder should be");
  // The parent of the settings path is now a plain file, so the folder for it can be neither
  // entered nor created.
  app_state->shared->settings.value.path = dir / "blocker" / "settings.json";
  expect_refused_save("Not a directory");
}

TEST_F(SettingsCommands, ReadOnlyDataRootRefusesTheSaveAndLaterSavesGoThrough) {
  NOVRA_WITH_PRIVATE_MOUNTS();
  // A first save that changes no value, so that a settings file exists to compare with later. It
  // leaves the enable count at 0, as expect_refused_save needs.
  ASSERT_EQ(call("update_settings", R"({"settings":{"launchAtLogin":false}})"),
            R"(ok:{"launchAtLogin":false,"serverUrl":"http://old:8787"})");
  // Drops the event of the first save, since expect_refused_save wants an empty sink.
  sink.taken();
  const std::string stored = novra::testing::read_file(dir / "settings.json");
  {
    // The mount lasts until the end of this block. The update after the block has to succeed, so
    // the folder must be writable again by then.
    auto mount = novra::testing::TestMount::read_only(dir.path());
    ASSERT_TRUE(mount) << mount.error();
    expect_refused_save("Read-only file system");
    EXPECT_EQ(novra::testing::read_file(dir / "settings.json"), stored);
  }
  EXPECT_EQ(call("update_settings", R"({"settings":{"launchAtLogin":true}})"),
            R"(ok:{"launchAtLogin":true,"serverUrl":"http://old:8787"})");
  EXPECT_TRUE(stores::load_settings(dir / "settings.json").settings.launchAtLogin);
}

TEST_F(SettingsCommands, LaunchAtLoginSync) {
  log::logging_init();
  // One row of the sync: what the facility reports, what the settings want, and how many enable
  // and disable calls should follow.
  struct Case {
    std::expected<bool, AppError> facility;
    bool wanted;
    int enables, disables;
  };
  // A call is made only when the two sides differ. When the facility reports an error, wanting
  // false makes no call, while wanting true still tries to enable: the last row expects one
  // enable.
  const Case cases[] = {
      {true, true, 0, 0},   {false, false, 0, 0}, {false, true, 1, 0},
      {true, false, 0, 1},  {std::unexpected(AppError{"unknown"}), false, 0, 0},
      {std::unexpected(AppError{"unknown"}), true, 1, 0},
  };
  for (const Case& c : cases) {
    // A fresh fake sets both counters back to 0 for each row.
    autostart = FakeAutostart{};
    autostart.state = c.facility;
    app_state->shared->settings.value.settings.launchAtLogin = c.wanted;
    apply_launch_at_login(app);
    EXPECT_EQ(autostart.enables, c.enables);
    EXPECT_EQ(autostart.disables, c.disables);
  }
  autostart = FakeAutostart{};
  autostart.fail_change = true;
  app_state->shared->settings.value.settings.launchAtLogin = true;
  apply_launch_at_login(app);
  // The failed sync returns nothing to the caller, so the newest log record is the place to see
  // it.
  auto last = log::log_ring().newest(1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].level, "WARN");
  EXPECT_EQ(last[0].module, "app_lib");
  EXPECT_EQ(last[0].message, "launch-at-login sync failed: no autostart folder");
}

}  // namespace
}  // namespace novra::app
