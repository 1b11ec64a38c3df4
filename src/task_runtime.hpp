#pragma once
// Where asynchronous commands run: worker threads for tasks that do not
// block, and a separate pool for blocking work (files, child processes,
// blocking network clients, native dialogs), so that no worker ever blocks.
#include <cstddef>
#include <functional>
#include <memory>

namespace novra::app {

class TaskRuntime {
 public:
  virtual ~TaskRuntime() = default;
  // Nobody waits for a task and nothing cancels it; an exception that escapes
  // one is caught and dropped.
  virtual void spawn(std::function<void()> task) = 0;
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

// Boost.Asio thread pools, started on construction.
std::unique_ptr<TaskRuntime> make_thread_pool_runtime(std::size_t workers, std::size_t blocking);

// The process's runtime, created on first use.
TaskRuntime& default_task_runtime();

}  // namespace novra::app
