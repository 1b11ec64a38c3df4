#pragma once
// A command table with the local-folder commands, a scripted folder dialog
// and two chips: "tool", which holds the "localfs" capability, and "bare",
// which does not.
#include <set>

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "testing/scratch_dir.hpp"
#include "shell/scripted_dialogs.hpp"
#include "src/caps/localfs_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps::testing {

class LocalfsCommands : public ::testing::Test {
 protected:
  // Reach::everyone for tests that hand the folder to an unprivileged user.
  explicit LocalfsCommands(novra::testing::ScratchDir::Reach reach = novra::testing::ScratchDir::Reach::owner)
      : dir_(reach) {
    app_.dialogs = &dialogs_;
    app_.chip_grants = [](std::string_view id) -> std::optional<std::set<std::string>> {
      if (id == "tool") return std::set<std::string>{"localfs"};
      if (id == "bare") return std::set<std::string>{"schedule"};
      return std::nullopt;
    };
    register_localfs_commands(table_);
  }

  std::string run(const std::string& command, const nlohmann::json& args) {
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  // The next folder dialog answers with this folder.
  void pick(const std::filesystem::path& folder) { dialogs_.push(std::vector<std::filesystem::path>{folder}); }
  void cancel_next_dialog() { dialogs_.push(std::vector<std::filesystem::path>{}); }
  std::size_t dialogs_shown() const { return dialogs_.asked().size(); }

  novra::testing::ScratchDir dir_;
  shell::ScriptedFileDialogs dialogs_;
  ManagedState managed_;
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{nullptr, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
};

inline std::string error_json(std::string_view code, std::string_view message) {
  return "err:" + nlohmann::json{{"code", code}, {"message", message}, {"retryable", false}}.dump();
}

}  // namespace novra::app::caps::testing
