#pragma once
// What the subsystems are built from and share: made before the first
// subsystem and destroyed after the last, so that each may keep references
// into it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "novra-ui/app_context.hpp"
#include "platform/credential_store.hpp"
#include "platform/runtime.hpp"
#include "shell/asset_scope.hpp"
#include "shell/shell.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"
#include "novra-log/logging.hpp"
#include "src/app/opener.hpp"
#include "src/app/task_runtime.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/chips_startup.hpp"
#include "src/startup/xdg_launch_at_login.hpp"

namespace novra::app::startup {

struct ProgramParts {
  const std::vector<std::string>& args;
  const ui::AppContext& context;
  log::Log& log;  // the program's, installed before anything logs
  platform::Runtime& runtime;  // every background task and timer of the program
  TaskRuntime& tasks;
  std::filesystem::path program;  // the running program, read before an update can replace it
  bool headless = false;
  std::shared_ptr<AppShared> shared;
  std::shared_ptr<ManagedState> state = std::make_shared<ManagedState>();
  std::shared_ptr<AppState> app_state = std::make_shared<AppState>();
  // The desktop session's keyring, shared by the cloud session and chip secrets.
  std::shared_ptr<platform::CredentialStore> credentials;
  // Commands are answered while set; the shutdown clears it first.
  std::shared_ptr<std::atomic<bool>> accepting = std::make_shared<std::atomic<bool>>(true);
  shell::AssetScope asset_scope;  // outlives the shell's handlers
  plugins::ChipsRuntime chips;
  std::unique_ptr<shell::Shell> shell;
  SystemOpener opener;
  std::unique_ptr<XdgLaunchAtLogin> launch;
  AppHandle app;  // commands reach all of it from any thread until the shutdown
  std::unique_ptr<CommandTable> table;
  // Steps of later subsystems that the shell's setup step runs.
  std::function<void()> start_overlay;
  std::function<void()> allow_asset_scope;
};

}  // namespace novra::app::startup
