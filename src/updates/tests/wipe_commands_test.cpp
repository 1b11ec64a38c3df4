// The wipe commands through the command table on a temporary HOME: the
// sign-out wipe keeps the program running; device removal signs out, forgets
// the server sessions, turns launch at login off, wipes, starts the copy that
// finishes after exit (a stand-in program here records how it was started)
// and ends the program afterwards.
#include "src/updates/wipe_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "novra-stores/paths.hpp"
#include "src/app/app_state.hpp"
#include "src/app/launch_at_login.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/updates/app_control.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::updates {
namespace {

namespace fs = std::filesystem;
using novra::testing::ScopedEnv;
using novra::testing::write_file;
using testing::answer_of;
using testing::make_call;

// Reports launch at login as enabled, so there is something to turn off, and counts how often that
// happens.
struct RecordingLaunch final : LaunchAtLogin {
  int disabled = 0;
  std::expected<bool, AppError> is_enabled() override { return true; }
  std::expected<void, AppError> enable() override { return {}; }
  std::expected<void, AppError> disable() override {
    ++disabled;
    return {};
  }
};

// Builds a small data folder, two credentials and two server sessions in a scratch HOME. The exit,
// the cloud sign-out and launch at login are replaced by recorders, so a test can see what a wipe
// set in motion.
class WipeCommands : public ::testing::Test {
 protected:
  WipeCommands() {
    write_file(root_ / "settings.json", "{}");
    write_file(root_ / "knowledge/index.json", "[]");
    // The stand-in for the program: it writes down its arguments.
    write_file(dir_ / "bin/novra", "#!/bin/sh\necho \"$@\" > \"" + (dir_ / "started.txt").string() + "\"\n");
    // The copy is started as a program, which needs the execute permission.
    fs::permissions(dir_ / "bin/novra", fs::perms::owner_all);
    control_->identifier = "studio.quorvadel.novra";
    control_->program = dir_ / "bin/novra";
    control_->credentials = credentials_;
    control_->exit = [this](int code) {
      std::lock_guard lock(mutex_);
      exits_.push_back(code);
      exited_.notify_all();
    };
    control_->cloud_sign_out = [this] { ++sign_outs_; };
    // Both sessions hold a value from the start; otherwise finding them empty after the removal
    // would prove nothing.
    app_state_->server_session->value = ServerSession{"http://team.invalid", "t"};
    app_state_->storage_session->value = ServerSession{"http://storage.invalid", "s"};
    state_.manage(control_);
    state_.manage(app_state_);
    app_.state = &state_;
    app_.runtime = runtime_.get();
    app_.launch_at_login = &launch_;
    register_wipe_commands(table_);
    (void)credentials_->write("session.com.pellam.quillmarsh/cloud", "session", "s");
    (void)credentials_->write("k.com.pellam.quillmarsh/plugin/chip", "k", "v");
  }
  ~WipeCommands() override {
    // Runtime and control threads are both stopped before the members go, since the exit callback
    // still uses mutex_, exits_ and exited_.
    runtime_.stop();
    control_->stop_threads();
  }
  // Returns the report of a command that must succeed. On an error it records a test failure and
  // returns a null value, so the error text is never parsed as a report.
  nlohmann::json report(const std::string& command, const std::string& args = "{}") {
    auto c = make_call(command, args);
    table_.dispatch(c.request);
    const std::string answer = answer_of(c);
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return answer.starts_with("ok:") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
  // Also true when the exit was recorded before the wait began, because the predicate is tested
  // first.
  bool exited_within(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return exited_.wait_for(lock, limit, [&] { return !exits_.empty(); });
  }

  // Members are built in the order of declaration: the scratch folder first, then the variables
  // that point into it, and root_ after them, as data_root() has to see the changed environment.
  // At the end the variables are restored before the folder goes.
  novra::testing::ScratchDir dir_;
  ScopedEnv home_{"HOME", dir_.path().string().c_str()};
  ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string().c_str()};
  ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string().c_str()};
  ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").string().c_str()};
  ScopedEnv tmp_{"TMPDIR", (dir_ / "tmp").string().c_str()};
  // Unsets an override inherited from outside, which would otherwise move the data root out of the
  // scratch folder.
  ScopedEnv override_{"NOVRA_DATA_DIR", nullptr};
  fs::path root_ = stores::data_root();
  std::mutex mutex_;  // guards exits_
  std::condition_variable exited_;
  std::vector<int> exits_;
  int sign_outs_ = 0;
  RecordingLaunch launch_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<AppControl> control_ = std::make_shared<AppControl>();
  std::shared_ptr<AppState> app_state_ = std::make_shared<AppState>();
  ManagedState state_;
  testing::OwnedTaskRuntime runtime_;
  AppHandle app_;
  CommandTable table_{app_};
};

TEST_F(WipeCommands, TableRowsMatch) { testing::expect_table_matches_rows(table_); }

TEST_F(WipeCommands, SignOutWipeKeepsTheProgramRunning) {
  auto r = report("local_data_sign_out_wipe");
  // The fixture creates just the settings and the knowledge folder under the root, and of these
  // the sign-out wipe takes the knowledge.
  EXPECT_EQ(r["removed"], nlohmann::json::array({(root_ / "knowledge").string()}));
  EXPECT_EQ(r["notes"], nlohmann::json::array({"credential manager: removed k.com.pellam.quillmarsh/plugin/chip"}));
  EXPECT_TRUE(fs::exists(root_ / "settings.json"));
  // The plugin's secret goes but the cloud session's credential stays: clearing that belongs to
  // device removal.
  EXPECT_TRUE(credentials_->read("session.com.pellam.quillmarsh/cloud"));
  // No exit is scheduled and no copy started: only device removal does that.
  control_->stop_threads();
  EXPECT_TRUE(exits_.empty());
  EXPECT_FALSE(fs::exists(dir_ / "started.txt"));
  EXPECT_EQ(sign_outs_, 0);
}

TEST_F(WipeCommands, RemoveDeviceWipesStartsTheCopyAndEnds) {
  // The call without trashApp must be refused before any work is done. The single sign-out and the
  // single disable counted below would be two if it had got further.
  auto c = make_call("local_data_remove_device", "{}");
  table_.dispatch(c.request);
  EXPECT_TRUE(answer_of(c).starts_with("err:")) << "trashApp is required";

  auto r = report("local_data_remove_device", R"({"trashApp":true})");
  EXPECT_EQ(r["failed"], nlohmann::json::array());
  EXPECT_EQ(r["refused"], nlohmann::json::array());
  EXPECT_EQ(r["removed"].front(), root_.string());
  auto notes = r["notes"];
  // The order of the last notes is fixed: first the copy that finishes the wipe, then the outcome
  // of trashApp, which finds no bundle around this program.
  EXPECT_EQ(notes.back(), "not running from an app bundle; nothing moved to the Bin");
  EXPECT_EQ(notes[notes.size() - 2], "finishing the wipe after Novra quits");
  EXPECT_FALSE(fs::exists(root_));
  EXPECT_FALSE(credentials_->read("session.com.pellam.quillmarsh/cloud"));
  EXPECT_EQ(sign_outs_, 1);
  EXPECT_EQ(launch_.disabled, 1);
  EXPECT_FALSE(app_state_->server_session->value);
  EXPECT_FALSE(app_state_->storage_session->value);

  ASSERT_TRUE(exited_within(std::chrono::seconds(30)));
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The copy is a separate process and may write its file after the exit was recorded, so this
  // polls up to 100 times at 50 ms, about 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(dir_ / "started.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The copy is told to wait for the process that started it, which is the test itself.
  EXPECT_EQ(novra::testing::read_file(dir_ / "started.txt"),
            "--wipe-local-data --after-pid " + std::to_string(::getpid()) + "\n");
}

TEST_F(WipeCommands, ACopyThatCannotStartIsAFailureAndTheProgramStillEnds) {
  // The path does not exist, so starting the copy fails while the command is still running, early
  // enough to appear in its report.
  control_->program = dir_ / "bin/missing";
  auto r = report("local_data_remove_device", R"({"trashApp":false})");
  ASSERT_EQ(r["failed"].size(), 1u);
  EXPECT_TRUE(r["failed"][0].get<std::string>().starts_with("post-exit wipe helper: ")) << r["failed"];
  for (const auto& n : r["notes"]) EXPECT_NE(n, "finishing the wipe after Novra quits");
  // The failure is reported but does not cancel the exit.
  ASSERT_TRUE(exited_within(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace novra::app::updates
