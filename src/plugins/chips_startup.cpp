/*
 * Builds the chips' shared objects and ties them to the application in stages. chips_manage comes
 * first because the other steps use the ChipsRuntime it returns. chips_setup then supplies the
 * windows, and chips_start_overlay does nothing until both the genie state and those windows are
 * there.
 */
#include "src/plugins/chips_startup.hpp"

#include "novra-caps/blob_pool.hpp"
#include "novra-stores/paths.hpp"
#include "src/app/build_constants.hpp"
#include "src/app/task_runtime.hpp"
#include "src/plugins/page_scheme.hpp"
#include "novra-windows/window_ops.hpp"

namespace novra::app::plugins {

ChipsConfig chips_default_config() {
  ChipsConfig config;
  config.data_dir = stores::plugins_data_dir();
  config.signing_pubkey = std::string(chip_signing_pubkey());
  return config;
}

ChipsRuntime chips_manage(ManagedState& state, AppState& app_state, ChipsConfig config,
                          std::shared_ptr<const HttpClients> http) {
  ChipsRuntime runtime;
  runtime.chips = chips_state_new(std::move(config), app_state, std::move(http));
  runtime.modules = std::make_shared<ModuleHost>();
  state.manage(runtime.chips);
  state.manage(runtime.modules);
  return runtime;
}

void chips_manage_genie(ManagedState& state, ChipsRuntime& runtime) {
  runtime.genie = std::make_shared<windows::GenieState>();
  state.manage(runtime.genie);
}

void chips_register_scheme(ChipsRuntime& runtime, shell::Shell& shell, std::string app_origin) {
  // The scheme context keeps a plain pointer to the chip state, so the state must outlive the
  // scheme's use of it.
  register_plugin_protocol(shell, PageSchemeContext{runtime.chips.get(), novra::caps::blob_pool_dir(), std::move(app_origin)});
}

void chips_setup(ChipsRuntime& runtime, AppHandle& app, shell::Shell& shell) {
  chips_attach_app(*runtime.chips, app);
  auto windows = std::make_shared<windows::ShellWindowOps>(shell, true);
  runtime.chips->windows = windows;
  // Without an earlier chips_manage_genie there is no genie state to fill, and windows open
  // without it.
  if (runtime.genie) {
    runtime.genie->windows = windows;
    runtime.genie->runtime = &tasks_of(app).runtime();
  }
  app.chip_grants = chip_grants_lookup(runtime.chips);
  // The stored function keeps this address, so the handle must neither move nor end while the
  // function can still be called.
  AppHandle* handle = &app;
  app.start_module_services = [handle] { modules_start_services(*handle); };
}

void chips_start_overlay(ChipsRuntime& runtime) {
  if (runtime.genie && runtime.genie->windows) windows::genie_start_overlay_thread(runtime.genie);
}

}  // namespace novra::app::plugins
