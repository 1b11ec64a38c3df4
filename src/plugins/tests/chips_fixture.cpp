/*
 * Sets up and tears down the chip side that the chip tests run on, and turns command calls into
 * text or JSON they can compare. The constructor points all storage at a scratch directory, wires
 * state, chip runtime and app handle together, then registers the commands. Tests write chips to
 * disk, reload, enable them, and only then call commands.
 */
#include "src/plugins/tests/chips_fixture.hpp"

#include <algorithm>
#include <thread>

#include "novra-stores/modules_file.hpp"

namespace novra::app::plugins::testing {

std::string make_package(const fs::path& folder, bool dot_prefix) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting gives the archive a stable entry order.
  std::sort(names.begin(), names.end());
  // Written beside the folder, not in it, so the archive can't pack itself: "x/foo" gives
  // "x/foo.chip".
  const fs::path out = folder.parent_path() / (folder.filename().string() + ".chip");
  std::vector<std::string> argv = {"tar", "-czf", out.string(), "-C", folder.string()};
  for (const auto& n : names) argv.push_back(dot_prefix ? "./" + n : n);
  const auto packed = novra::testing::run_program(argv);
  EXPECT_TRUE(packed.succeeded()) << packed.out << packed.err;
  return read_bytes(out);
}

// env_ can use dir_ here because the class declares dir_ first.
ChipsFixture::ChipsFixture() : env_("NOVRA_DATA_DIR", (dir_.path() / "data").c_str()) {
  fs::create_directories(dir_.path() / "data");
  state_->shared->modules.value.path = dir_.path() / "data" / "modules.json";
  state_->shared->settings.value.path = dir_.path() / "data" / "settings.json";
  managed_.manage(state_);
  ChipsConfig config;
  config.data_dir = stores::plugins_data_dir();
  runtime_ = chips_manage(managed_, *state_, config, app_.http);
  chips_manage_genie(managed_, runtime_);
  runtime_.genie->runtime = &tasks_.get()->runtime();
  app_.events = &events_;
  app_.state = &managed_;
  app_.runtime = tasks_.get();
  chips_attach_app(*runtime_.chips, app_);
  app_.chip_grants = chip_grants_lookup(runtime_.chips);
  // The service callback keeps a pointer to the fixture's own app_, so it must not be called after
  // the fixture is gone.
  AppHandle* handle = &app_;
  app_.start_module_services = [handle] { modules_start_services(*handle); };
  table_ = std::make_unique<CommandTable>(app_);
  register_app_commands(*table_);
  register_plugin_commands(*table_);
}

ChipsFixture::~ChipsFixture() {
  // Install threads still hold the app handle until their last event is out.
  while (runtime_.chips->install_threads.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Only writes files; a test must call reload() before the registry sees the chip or a new
// "current" version.
void ChipsFixture::install_on_disk(const fs::path& root, const std::string& id, const std::string& version,
                                   nlohmann::json wasm_caps, nlohmann::json capabilities) {
  write_chip(root / id / version, id, version, std::move(wasm_caps), std::move(capabilities));
  write_text(root / id / "current", nlohmann::json{{"version", version}}.dump());
}

// Replaces the whole list, so any id left out becomes disabled.
void ChipsFixture::enable(std::vector<std::string> ids) {
  std::lock_guard lock(state_->shared->modules.mutex);
  state_->shared->modules.value.file.modules.clear();
  for (auto& id : ids) state_->shared->modules.value.file.modules.push_back(stores::ActiveModule{std::move(id), std::nullopt});
}

std::string ChipsFixture::call(const std::string& command, const nlohmann::json& args, shell::Caller caller) {
  auto c = app::testing::make_call(command, args.dump(), std::move(caller));
  // This text has neither prefix, so an unregistered command fails both ok() and err().
  if (!table_->dispatch(c.request)) return "unknown command";
  return app::testing::answer_of(c);
}

nlohmann::json ChipsFixture::ok(const std::string& command, const nlohmann::json& args) {
  std::string answer = call(command, args);
  EXPECT_TRUE(answer.starts_with("ok:")) << command << " answered " << answer;
  // EXPECT doesn't stop the test, so a wrong answer yields null JSON instead of parsing the wrong
  // text.
  if (!answer.starts_with("ok:")) return nullptr;
  return nlohmann::json::parse(answer.substr(3));
}

nlohmann::json ChipsFixture::err(const std::string& command, const nlohmann::json& args) {
  std::string answer = call(command, args);
  EXPECT_TRUE(answer.starts_with("err:")) << command << " answered " << answer;
  if (!answer.starts_with("err:")) return nullptr;
  // Drops the four characters of "err:", leaving the error object.
  return nlohmann::json::parse(answer.substr(4));
}

}  // namespace novra::app::plugins::testing
