#pragma once
// A task runtime that a test fixture owns: what the commands under test start
// in the background (scans, follow-up timers, uploads) is stopped and joined
// when the fixture calls stop(), before the state those tasks use goes away.
#include <memory>

#include "platform/runtime.hpp"
#include "src/app/task_runtime.hpp"

namespace novra::app::testing {

class OwnedTaskRuntime {
 public:
  OwnedTaskRuntime() : runtime_(app_runtime_options()), tasks_(task_runtime_on(runtime_)) {}
  ~OwnedTaskRuntime() { stop(); }
  OwnedTaskRuntime(const OwnedTaskRuntime&) = delete;
  OwnedTaskRuntime& operator=(const OwnedTaskRuntime&) = delete;

  TaskRuntime* get() { return tasks_.get(); }
  // Aborts the abortable tasks and timers and joins every thread.
  void stop() { runtime_.shutdown(); }

 private:
  platform::Runtime runtime_;
  std::unique_ptr<TaskRuntime> tasks_;
};

}  // namespace novra::app::testing
