#pragma once
// A running chip side without a shell: a private data root, the application
// and chip state, the command table with the chip commands, and helpers that
// write chip folders and packages the way real tools make them.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "novra-stores/paths.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/plugins/chips_startup.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "testing/run_program.hpp"

namespace novra::app::plugins::testing {

namespace fs = std::filesystem;

// Keeps every event with the windows it was sent to (empty: every window).
struct EventLog final : shell::EventSink {
  struct Event {
    std::vector<std::string> windows;
    std::string name;
    nlohmann::json payload;
  };
  std::mutex mutex;
  std::vector<Event> events;

  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back({{}, std::string(name), nlohmann::json::parse(payload, nullptr, false)});
  }
  void emit_to(std::span<const std::string> labels, std::string_view name, std::string payload) override {
    std::lock_guard lock(mutex);
    events.push_back({{labels.begin(), labels.end()}, std::string(name), nlohmann::json::parse(payload, nullptr, false)});
  }
  void post_to_main(std::function<void()> work) override { work(); }

  // Engine events of that type, in order.
  std::vector<Event> engine(std::string_view type) {
    std::lock_guard lock(mutex);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == "engine-event" && e.payload.value("type", "") == type) out.push_back(e);
    return out;
  }
};

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The test back end's exports.
inline const std::vector<std::string> kExports = {"call", "count", "spin", "trap", "fail", "echo", "grow", "deep", "big"};

// A chip's folder content: manifest.json, index.html and, with a back end,
// logic.wasm built from the engine's test chip.
inline void write_chip(const fs::path& folder, const std::string& id, const std::string& version,
                       nlohmann::json wasm_caps = nlohmann::json::array(), nlohmann::json capabilities = nullptr,
                       bool backend = true) {
  fs::create_directories(folder);
  write_text(folder / "index.html", "<!doctype html><title>" + id + "</title>");
  nlohmann::json entry = {{"ui", "index.html"}};
  if (backend) {
    fs::copy_file(NOVRA_TEST_CHIP, folder / "logic.wasm", fs::copy_options::overwrite_existing);
    entry["wasm"] = "logic.wasm";
  }
  nlohmann::json manifest = {{"schemaVersion", 1}, {"id", id}, {"version", version}, {"engineApiRange", "0.28.0"},
                             {"entry", entry}, {"wasm", {{"exports", kExports}, {"capabilities", wasm_caps}}}};
  if (!capabilities.is_null()) manifest["capabilities"] = capabilities;
  write_text(folder / "manifest.json", manifest.dump());
}

// A gzip-compressed tar made by GNU tar of the folder's entries, named at
// the archive root (or under "./" when `dot_prefix`).
std::string make_package(const fs::path& folder, bool dot_prefix = false);

class ChipsFixture : public ::testing::Test {
 protected:
  ChipsFixture();
  ~ChipsFixture() override;

  fs::path installed_root() const { return stores::plugins_dir(); }
  fs::path sideload_root() const { return stores::plugins_sideload_dir(); }
  // Writes <root>/<id>/<version> and the "current" pointer.
  void install_on_disk(const fs::path& root, const std::string& id, const std::string& version,
                       nlohmann::json wasm_caps = nlohmann::json::array(), nlohmann::json capabilities = nullptr);
  void reload() { plugins_reload_registry(*runtime_.chips); }
  void enable(std::vector<std::string> ids);

  // "ok:<json>" or "err:<json>".
  std::string call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                   shell::Caller caller = app::testing::main_caller());
  nlohmann::json ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  nlohmann::json err(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  novra::testing::ScratchDir dir_;
  novra::testing::ScopedEnv env_;
  EventLog events_;
  ManagedState managed_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  ChipsRuntime runtime_;
  AppHandle app_;
  std::unique_ptr<CommandTable> table_;
  // Last, so its tasks are joined before the state they use goes away.
  app::testing::OwnedTaskRuntime tasks_;
};

}  // namespace novra::app::plugins::testing
