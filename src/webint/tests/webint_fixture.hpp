#pragma once
// Installed chips with chosen grants, the web commands on a table, and a
// loopback server that records what reached it.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-plugins/manifest.hpp"
#include "novra-plugins/registry.hpp"
#include "novra-stores/paths.hpp"
#include "platform/credential_store.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/webint/webint_commands.hpp"
#include "testing/file_bytes.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::webint::testing {

// What the server was asked, in arrival order.
class RequestLog {
 public:
  void add(const novra::testing::HttpRequest& r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
  }
  std::vector<novra::testing::HttpRequest> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
  }
  std::vector<novra::testing::HttpRequest> to(std::string_view path) {
    std::lock_guard lock(mutex_);
    std::vector<novra::testing::HttpRequest> out;
    for (const auto& r : requests_)
      if (r.path() == path) out.push_back(r);
    return out;
  }

 private:
  std::mutex mutex_;  // guards requests_
  std::vector<novra::testing::HttpRequest> requests_;
};

class WebintFixture : public ::testing::Test {
 protected:
  WebintFixture() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {}

  // Chips first, then start(): the installed list is read once. Every chip
  // made here starts switched on.
  void chip(const std::string& id, std::vector<std::string> grants) {
    switched_on_.push_back(id);
    app::testing::write_installed_chip(stores::plugins_dir(), id, {{"grants", grants}});
  }

  void switch_off(std::string_view id) {
    std::lock_guard lock(state_->shared->modules.mutex);
    std::erase_if(state_->shared->modules.value.file.modules, [&](const auto& m) { return m.id == id; });
  }

  void start(WebintServices services = {}) {
    auto state = std::make_shared<AppState>();
    state->installed->value = plugins::plugins_scan_dirs();
    for (const auto& id : switched_on_) state->shared->modules.value.file.modules.push_back({id, std::nullopt});
    managed_.manage(state);
    state_ = state;
    app_.chip_grants = [state](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    services.credentials = credentials_;
    hooks_ = register_webint_commands(table_, std::move(services));
  }

  std::string run(const std::string& command, const nlohmann::json& args) {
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
  // The message of a failed answer, with its code: "<code>: <message>".
  std::string error(const std::string& command, const nlohmann::json& args) {
    std::string got = run(command, args);
    EXPECT_TRUE(got.starts_with("err:")) << command << ": " << got;
    if (!got.starts_with("err:")) return got;
    auto e = nlohmann::json::parse(got.substr(4));
    return e["code"].get<std::string>() + ": " + e["message"].get<std::string>();
  }

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ = std::make_shared<platform::MemoryCredentialStore>();
  ManagedState managed_;
  std::vector<std::string> switched_on_;
  std::shared_ptr<AppState> state_;
  WebintHooks hooks_;
  ::novra::app::testing::OwnedTaskRuntime app_tasks_;
  AppHandle app_{nullptr, &managed_, app_tasks_.get()};
  CommandTable table_{app_};
};

}  // namespace novra::app::webint::testing
