#pragma once
// What the program holds as a process: SIGTERM and SIGINT end the event
// loop (one that comes before the loop runs ends it as soon as it starts),
// and a later copy hands its arguments over to the running one and ends.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/stop_signals.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"

namespace novra::app::startup {

class ProcessGuards {
 public:
  ProcessGuards();
  ProcessGuards(const ProcessGuards&) = delete;
  ProcessGuards& operator=(const ProcessGuards&) = delete;

  // False when another copy runs: it was told about this one, which ends.
  [[nodiscard]] bool hold_single_instance(const std::string& identifier, const std::vector<std::string>& args);
  // The shell signals and second copies reach from now on.
  void attach(shell::Shell& shell);
  // No more signals or second copies: the first step of the shutdown.
  void release();

 private:
  std::atomic<shell::Shell*> live_shell_{nullptr};
  std::atomic<bool> stop_requested_{false};
  std::unique_ptr<platform::StopSignals> signals_;
  std::unique_ptr<shell::SingleInstanceGuard> instance_;
};

}  // namespace novra::app::startup
