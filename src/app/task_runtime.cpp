#include "src/app/task_runtime.hpp"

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
  explicit PlatformTaskRuntime(platform::Runtime& runtime) : runtime_(runtime) {}
  void spawn(std::function<void()> task) override { runtime_.post(guarded(std::move(task))); }
  void spawn_blocking(std::function<void()> task) override { (void)runtime_.run_blocking(guarded(std::move(task))); }
  platform::Runtime& runtime() override { return runtime_; }

 private:
  platform::Runtime& runtime_;
};

}  // namespace

std::unique_ptr<TaskRuntime> task_runtime_on(platform::Runtime& runtime) {
  return std::make_unique<PlatformTaskRuntime>(runtime);
}

platform::RuntimeOptions app_runtime_options() {
  platform::RuntimeOptions options;
  options.worker_threads = std::max(2u, std::thread::hardware_concurrency());
  options.blocking_threads = 64;
  return options;
}

}  // namespace novra::app
