#pragma once
// What commands reach of the running application: the event sink to the
// pages, the managed state, the runtime and the desktop facilities. Start-up
// fills it once; it outlives every call.
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "novra-caps/gate.hpp"
#include "shell/ipc.hpp"
#include "shell/shell.hpp"
#include "src/app/http_client.hpp"
#include "src/app/managed_state.hpp"
#include "src/app/task_runtime.hpp"

namespace novra::app {

class Opener;
class LaunchAtLogin;

struct AppHandle {
  shell::EventSink* events = nullptr;
  ManagedState* state = nullptr;
  TaskRuntime* runtime = nullptr;
  shell::FileDialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  LaunchAtLogin* launch_at_login = nullptr;
  // The maker of every outbound HTTP client; the net subsystem routes it
  // through the studio VPN while that runs.
  std::shared_ptr<HttpClients> http = std::make_shared<HttpClients>();
  // Starts, once each, the background services the active modules need.
  std::function<void()> start_module_services = {};
  // Told the chips a new active set leaves out that the old one held.
  std::function<void(const std::vector<std::string>& chip_ids)> chips_disabled = {};
  // The installed chips' grants for the capability gate; without it no chip
  // counts as installed.
  novra::caps::ChipGrantsLookup chip_grants = {};
};

// An engine start-up makes and manages before the first command and keeps
// for the program's life.
template <typename T>
T& started_engine(const AppHandle& app) {
  auto engine = app.state ? app.state->get<T>() : nullptr;
  if (!engine) std::abort();
  return *engine;
}

// The handle's runtime: start-up (or a test's fixture) sets it before any call.
inline TaskRuntime& tasks_of(const AppHandle& app) { return *app.runtime; }
inline const HttpClients& http_of(const AppHandle& app) { return *app.http; }
// The handle's clients by whole-request time-out, for engines that take a maker.
inline std::function<std::expected<HttpClient, core::ApiError>(std::uint64_t seconds)> timed_clients(const AppHandle& app) {
  return [http = app.http](std::uint64_t seconds) { return http->timeout(seconds); };
}

}  // namespace novra::app
