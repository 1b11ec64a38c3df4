#pragma once
// What commands reach of the running application: the event sink to the
// pages, the managed state, the runtime and the desktop facilities. Start-up
// fills it once; it outlives every call.
#include <functional>

#include "shell/ipc.hpp"
#include "src/managed_state.hpp"
#include "src/task_runtime.hpp"

namespace novra::app {

class FileDialogs;
class Opener;
class LaunchAtLogin;

struct AppHandle {
  shell::EventSink* events = nullptr;
  ManagedState* state = nullptr;
  TaskRuntime* runtime = nullptr;
  FileDialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  LaunchAtLogin* launch_at_login = nullptr;
  // Starts, once each, the background services the active modules need.
  std::function<void()> start_module_services = {};
};

}  // namespace novra::app
