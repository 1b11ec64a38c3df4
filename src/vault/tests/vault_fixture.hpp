/*
 * Builds a working vault service in a scratch data folder, without a window or real pages. The
 * constructor writes the chips, reads them into the state, creates the service and registers its
 * commands. A test then sends commands through run or ok, which pass them to the table and read
 * the answer back. What the service does on the side ends up in two places: hook calls in notes_
 * and events in sink_. Background work shares the state and folders, so it is stopped before they
 * go.
 */
#pragma once
// A program state with installed chips, a recording event sink and hooks that
// note every call, for driving the vault commands through a command table.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "novra-plugins/registry.hpp"
#include "novra-stores/catalog_store.hpp"
#include "novra-stores/paths.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "novra-vault/scan_state.hpp"
#include "novra-vault/vault_service.hpp"
#include "novra-vault/vault_sync.hpp"
#include "platform/runtime.hpp"
#include "src/app/app_state.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/installed_chip.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "src/vault/vault_commands.hpp"
#include "src/vault/vault_events_sink.hpp"

namespace novra::app::vault::testing {

class VaultFixture : public ::testing::Test {
 protected:
  // dir_ is declared before env_, so the scratch folder's path is ready when the variable is set,
  // and both are in place before the body writes a chip.
  VaultFixture() : env_("NOVRA_DATA_DIR", (dir_ / "data").c_str()) {
    chip("lib", {"files:library"});
    chip("other", {"files:library"});
    chip("scanner", {"files:library"});
    chip("bare", {"files:other"});
    chip("studio.vault", {"files:library"});
    chip("main", {"files:library"});
    auto state = std::make_shared<AppState>();
    state->shared->vault =
        std::make_shared<::novra::vault::VaultScopes>(::novra::vault::open_scope_store(stores::artistvault_dir()));
    // This is read once, after the chips above are written. A test that adds a chip later must
    // assign it again, or the state keeps the old list.
    state->installed->value = plugins::plugins_scan_dirs();
    state_ = state;
    managed_.manage(state);
    // An unknown id gives no value, while a chip without a manifest gives an empty set: installed,
    // but with no grants. The lambda holds its own pointer to the state.
    app_.chip_grants = [state](std::string_view id) -> std::optional<std::set<std::string>> {
      auto c = find_installed_chip(*state, id);
      if (!c) return std::nullopt;
      return c->manifest ? plugins::plugin_effective_grants(*c->manifest) : std::set<std::string>{};
    };
    ::novra::vault::VaultHooks hooks;
    // These hooks stand where watching and syncing would start, so adding a root here starts
    // neither; a test that wants them starts them itself.
    hooks.allow_asset_folder = [this](const std::filesystem::path& p) { note("allow " + p.string()); };
    hooks.watch_roots = [this](const std::string& scope) { note("watch " + scope); };
    hooks.start_sync = [this](const std::string& scope) { note("sync " + scope); };
    // This one leaves no note: it answers with last_sync_ms_, whatever the scope.
    hooks.last_sync_ms = [this](const std::string&) { return last_sync_ms_; };
    vault_ = std::make_shared<::novra::vault::VaultService>(::novra::vault::VaultDeps{
        .scopes = state->shared->vault, .events = std::make_shared<VaultEventsToPages>(&sink_), .runtime = tasks_.get()->runtime(),
        .hooks = std::move(hooks)});
    managed_.manage(vault_);
    register_artist_vault_commands(table_);
  }
  // The scans, follow-ups and watchers the commands started end before the
  // state and folders they use.
  ~VaultFixture() override { tasks_.stop(); }

  void chip(const std::string& id, std::vector<std::string> grants) {
    app::testing::write_installed_chip(stores::plugins_dir(), id, {{"grants", grants}});
  }

  // Gives the raw answer, with its "ok:" or "err:" prefix, so that refusals can be tested too.
  std::string run(const std::string& command, const nlohmann::json& args) {
    auto call = app::testing::make_call(command, args.dump());
    EXPECT_TRUE(table_.dispatch(call.request)) << command;
    return app::testing::answer_of(call);
  }
  // The answer's JSON when it succeeded; a failed test otherwise.
  nlohmann::json ok(const std::string& command, const nlohmann::json& args) {
    std::string got = run(command, args);
    EXPECT_TRUE(got.starts_with("ok:")) << command << ": " << got;
    // EXPECT doesn't leave the function, so a failed command returns null here instead of parsing
    // text that isn't JSON.
    if (!got.starts_with("ok:")) return nullptr;
    return nlohmann::json::parse(got.substr(3));
  }

  std::filesystem::path folder(const std::string& name) {
    auto p = dir_ / name;
    std::filesystem::create_directories(p);
    return p;
  }

  void note(std::string what) {
    std::lock_guard lock(notes_mutex_);
    notes_.push_back(std::move(what));
  }
  std::vector<std::string> notes() {
    std::lock_guard lock(notes_mutex_);
    // Taking the notes also clears them, so a second call gives just what was noted in between.
    return std::exchange(notes_, {});
  }
  // The storeChanged events sent so far, as their revisions.
  std::vector<std::uint64_t> store_changes() {
    std::vector<std::uint64_t> out;
    // Other events, such as a scan's task progress, are passed over.
    for (const auto& [name, payload] : sink_.taken()) {
      auto j = nlohmann::json::parse(payload);
      if (j["type"] == "storeChanged" && j["store"] == "artistVault") out.push_back(j["revision"]);
    }
    return out;
  }

  // Drops the scope's root watchers and state-folder watcher, which tests
  // start themselves; their pending debounce runs go with them.
  void stop_watching(const std::string& scope) {
    {
      auto scan = vault_->scan_state(scope);
      std::lock_guard lock(scan->watchers_mutex);
      scan->watchers.clear();
    }
    // Declared outside the block below so that the watcher outlives the lock taken there.
    std::unique_ptr<platform::FileWatcher> state_watcher;
    {
      auto sync = vault_->sync_state(scope);
      std::lock_guard lock(sync->watcher_mutex);
      state_watcher = std::move(sync->state_watcher);
    }
    // Dropped outside the lock: the watcher waits for its handler to return.
    state_watcher.reset();
  }

  SharedCatalog store(const std::string& scope) { return vault_->store(scope); }
  ::novra::vault::VaultService& vault() { return *vault_; }

  // The order of these members matters: app_ points to sink_, managed_ and tasks_, and table_ is
  // built from app_. Destruction runs the other way, so the scratch folder goes last.
  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  app::testing::RecordingSink sink_;
  ManagedState managed_;
  app::testing::OwnedTaskRuntime tasks_;
  AppHandle app_{&sink_, &managed_, tasks_.get()};
  CommandTable table_{app_};
  std::shared_ptr<AppState> state_;
  std::shared_ptr<::novra::vault::VaultService> vault_;
  std::int64_t last_sync_ms_ = 0;
  std::mutex notes_mutex_;
  std::vector<std::string> notes_;
};

}  // namespace novra::app::vault::testing
