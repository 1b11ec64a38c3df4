#pragma once
// Where asynchronous commands run: the runtime's worker threads for tasks
// that do not block, and its blocking pool for blocking work (files, child
// processes, blocking network clients, native dialogs), so that no worker
// ever blocks.
#include <cstddef>
#include <functional>
#include <memory>

namespace novra::platform {
class Runtime;
struct RuntimeOptions;
}

namespace novra::app {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Nobody waits for a task and nothing cancels it; an exception that escapes
  // one is caught and dropped.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
  // The runtime underneath, for timers and abortable tasks that its shutdown
  // stops and joins.
  virtual platform::Runtime& runtime() = 0;
};

// Tasks on the program's shared runtime, which must outlive the adapter.
std::unique_ptr<TaskRuntime> task_runtime_on(platform::Runtime& runtime);
// The program's runtime: a worker per core, a wide pool for blocking work.
platform::RuntimeOptions app_runtime_options();

}  // namespace novra::app
