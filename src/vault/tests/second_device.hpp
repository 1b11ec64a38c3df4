#pragma once
// A second device sharing the fixture's library folder: its own data root
// (so its own device id and clock), program state and command table, with the
// same chips installed. Each call runs with its data root in place.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/scoped_env.hpp"
#include "src/app/app_state.hpp"
#include "src/vault/vault_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "src/app/vault_scopes.hpp"

namespace novra::app::vault::testing {

class SecondDevice {
 public:
  SecondDevice(std::filesystem::path data_root, const AppState& first) : data_root_(std::move(data_root)) {
    novra::testing::ScopedEnv env("NOVRA_DATA_DIR", data_root_.c_str());
    auto state = std::make_shared<AppState>();
    state->installed->value = first.installed->value;
    state_ = state;
    managed_.manage(state);
    app_.chip_grants = [state](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    register_artist_vault_commands(table_, nullptr);
  }
  ~SecondDevice() { tasks_.stop(); }

  std::string run(const std::string& command, const nlohmann::json& args) {
    novra::testing::ScopedEnv env("NOVRA_DATA_DIR", data_root_.c_str());
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  nlohmann::json ok(const std::string& command, const nlohmann::json& args) {
    std::string got = run(command, args);
    EXPECT_TRUE(got.starts_with("ok:")) << command << ": " << got;
    if (!got.starts_with("ok:")) return nullptr;
    return nlohmann::json::parse(got.substr(3));
  }
  SharedCatalog store(const std::string& scope) { return vault_store_for_scope(*state_->shared, scope); }

  std::filesystem::path data_root_;
  app::testing::RecordingSink sink_;
  ManagedState managed_;
  app::testing::OwnedTaskRuntime tasks_;
  AppHandle app_{&sink_, &managed_, tasks_.get()};
  CommandTable table_{app_};
  std::shared_ptr<AppState> state_;
};

}  // namespace novra::app::vault::testing
