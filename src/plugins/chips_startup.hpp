#pragma once
// How start-up brings the chips up: the managed state before the shell runs,
// the rest in the setup step once the application handle is complete.
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "src/app/app_handle.hpp"
#include "src/plugins/chips_state.hpp"
#include "novra-windows/genie.hpp"
#include "src/plugins/module_services.hpp"

namespace novra::app::plugins {

struct ChipsRuntime {
  std::shared_ptr<ChipsState> chips;
  std::shared_ptr<windows::GenieState> genie;
  std::shared_ptr<ModuleHost> modules;
};

// The installed root and the sideload root are cleaned, the first list is
// scanned, the plug-in host is made; ChipsState and ModuleHost are
// registered now, GenieState (last of all managed state) by chips_manage_genie.
ChipsRuntime chips_manage(ManagedState& state, AppState& app_state, ChipsConfig config,
                          std::shared_ptr<const HttpClients> http);
void chips_manage_genie(ManagedState& state, ChipsRuntime& runtime);

// The default configuration: the data root's chip folders and the build's
// chip-signing key.
ChipsConfig chips_default_config();

// Before the shell runs: the "novra-plugin" scheme, readable across origins
// only by pages of `app_origin`.
void chips_register_scheme(ChipsRuntime& runtime, shell::Shell& shell, std::string app_origin);

// The setup step's first action: the host services get the handle; windows
// go through the shell; the gate learns the installed chips; module services are started by the handle's
// start_module_services.
void chips_setup(ChipsRuntime& runtime, AppHandle& app, shell::Shell& shell);
// Later in the setup step.
void chips_start_overlay(ChipsRuntime& runtime);

}  // namespace novra::app::plugins
