/*
 * Lets one test process play two devices on the same vault. The constructor wires state, service
 * and command table together, run() sends a command through that table and returns its text
 * answer, and ok() turns a successful answer into JSON. The constructor and run() each switch
 * NOVRA_DATA_DIR only for as long as they last. Tests also reach vault_ directly to run a sync
 * pass.
 */
#pragma once
// A second device sharing the fixture's library folder: its own data root
// (so its own device id and clock), program state and command table, with the
// same chips installed. Each call runs with its data root in place.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/scoped_env.hpp"
#include "novra-vault/vault_service.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "src/vault/vault_commands.hpp"
#include "src/vault/vault_events_sink.hpp"

namespace novra::app::vault::testing {

class SecondDevice {
 public:
  SecondDevice(std::filesystem::path data_root, const AppState& first) : data_root_(std::move(data_root)) {
    novra::testing::ScopedEnv env("NOVRA_DATA_DIR", data_root_.c_str());
    auto state = std::make_shared<AppState>();
    state->installed->value = first.installed->value;
    state_ = state;
    managed_.manage(state);
    // An unknown chip gives nullopt, while an installed one without a manifest gives an empty set
    // of grants. The captured pointer keeps the state alive as long as the lambda.
    app_.chip_grants = [state](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    // No watchers and no sync of its own: the test drives both devices.
    ::novra::vault::VaultHooks hooks;
    hooks.watch_roots = [](const std::string&) {};
    hooks.start_sync = [](const std::string&) {};
    hooks.last_sync_ms = [](const std::string&) -> std::int64_t { return 0; };
    vault_ = std::make_shared<::novra::vault::VaultService>(::novra::vault::VaultDeps{
        .scopes = state->shared->vault, .events = std::make_shared<VaultEventsToPages>(&sink_), .runtime = tasks_.get()->runtime(),
        .hooks = std::move(hooks)});
    managed_.manage(vault_);
    register_artist_vault_commands(table_);
  }
  // Stops the tasks while the other members still exist: members are destroyed in reverse order,
  // so vault_, state_ and table_ would go before tasks_.
  ~SecondDevice() { tasks_.stop(); }

  std::string run(const std::string& command, const nlohmann::json& args) {
    novra::testing::ScopedEnv env("NOVRA_DATA_DIR", data_root_.c_str());
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  // A failure is recorded without ending the test and gives JSON null. The answer "ok:null" gives
  // the same value, since "null" is what follows the three-character prefix.
  nlohmann::json ok(const std::string& command, const nlohmann::json& args) {
    std::string got = run(command, args);
    EXPECT_TRUE(got.starts_with("ok:")) << command << ": " << got;
    if (!got.starts_with("ok:")) return nullptr;
    return nlohmann::json::parse(got.substr(3));
  }
  SharedCatalog store(const std::string& scope) { return vault_->store(scope); }

  std::filesystem::path data_root_;
  app::testing::RecordingSink sink_;
  ManagedState managed_;
  app::testing::OwnedTaskRuntime tasks_;
  // Takes sink_, managed_ and tasks_, and table_ takes app_ in turn, so these members must stay
  // declared in this order.
  AppHandle app_{&sink_, &managed_, tasks_.get()};
  CommandTable table_{app_};
  std::shared_ptr<AppState> state_;
  std::shared_ptr<::novra::vault::VaultService> vault_;
};

}  // namespace novra::app::vault::testing
