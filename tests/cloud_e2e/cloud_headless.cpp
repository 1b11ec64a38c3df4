// The headless shell with the cloud commands on the command table and the
// session kept in the desktop's Secret Service: what the program's cloud
// sign-in screen talks to, without the rest of the program.
//
// usage: novra-cloud-headless <data dir> <cloud url> <publishable key>
#include <cstdio>
#include <memory>

#include "platform/credential_store.hpp"
#include "shell/headless_shell.hpp"
#include "src/app_handle.hpp"
#include "src/app_state.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "src/command_table.hpp"
#include "src/logging.hpp"
#include "src/task_runtime.hpp"

int main(int argc, char** argv) {
  using namespace novra;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <data dir> <cloud url> <publishable key>\n", argv[0]);
    return 2;
  }
  app::logging_init();
  auto shell = shell::make_headless_shell({argv[1], 0});
  if (!shell) {
    std::fprintf(stderr, "headless shell: %s\n", shell.error().c_str());
    return 1;
  }
  auto state = std::make_shared<app::ManagedState>();
  auto app_state = std::make_shared<app::AppState>();
  app_state->shared->settings.value.settings.cloudUrl = argv[2];
  app_state->shared->settings.value.settings.cloudPublishableKey = argv[3];
  state->manage(app_state);

  auto* handle = new app::AppHandle();  // lives for the process
  handle->events = shell->get();
  handle->state = state.get();
  handle->runtime = &app::default_task_runtime();
  auto credentials = platform::secret_service_credential_store();
  state->manage(app::cloud::make_app_cloud_context(*handle, *credentials));
  auto* table = new app::CommandTable(*handle);
  app::cloud::register_cloud_commands(*table);
  (*shell)->set_ipc_handler(table->handler());
  return (*shell)->run([] {});
}
