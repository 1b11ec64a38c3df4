/*
 * Puts the task interface on top of a platform runtime: a task is wrapped so that an exception
 * ends there, then goes to the worker threads or to the blocking pool. The default runtime is
 * built on the first call and shared after that.
 */
#include "src/task_runtime.hpp"

#include <algorithm>
#include <thread>

#include "platform/runtime.hpp"

namespace novra::app {
namespace {

std::function<void()> guarded(std::function<void()> task) {
  return [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  };
}

class PlatformTaskRuntime final : public TaskRuntime {
 public:
  // Keeps a reference, so the runtime must outlive this object.
  explicit PlatformTaskRuntime(platform::Runtime& runtime) : runtime_(runtime) {}
  void spawn(std::function<void()> task) override { runtime_.post(guarded(std::move(task))); }
  void spawn_blocking(std::function<void()> task) override { (void)runtime_.run_blocking(guarded(std::move(task))); }

 private:
  platform::Runtime& runtime_;
};

}  // namespace

std::unique_ptr<TaskRuntime> task_runtime_on(platform::Runtime& runtime) {
  return std::make_unique<PlatformTaskRuntime>(runtime);
}

TaskRuntime& default_task_runtime() {
  // Both live until the process ends: tasks may still run while statics are
  // torn down.
  static TaskRuntime* runtime = [] {
    platform::RuntimeOptions options;
    // hardware_concurrency may return 0, so the count has a floor of two.
    options.worker_threads = std::max(2u, std::thread::hardware_concurrency());
    options.blocking_threads = 64;
    return task_runtime_on(*new platform::Runtime(options)).release();
  }();
  return *runtime;
}

}  // namespace novra::app
