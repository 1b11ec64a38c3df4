/*
 * Ties stop signals and second copies of the program to the attached shell. Both callbacks reach
 * it through one atomic pointer, null before attach and after release, so at those times they find
 * no shell to act on.
 */
#include "src/startup/process_guards.hpp"

#include <unistd.h>

#include <cstdio>

#include "novra-log/logging.hpp"
#include "src/startup/app_setup.hpp"

namespace novra::app::startup {

ProcessGuards::ProcessGuards()
    : signals_(std::make_unique<platform::StopSignals>([this](int) {
        stop_requested_ = true;
        if (shell::Shell* s = live_shell_.load()) s->exit(0);
      })) {}

bool ProcessGuards::hold_single_instance(const std::string& identifier, const std::vector<std::string>& args) {
  auto dir = shell::default_instance_dir();
  if (!dir) return true;
  char cwd[4096];
  shell::InstanceMessage self{args, ::getcwd(cwd, sizeof cwd) ? cwd : ""};
  auto acquired = shell::single_instance_acquire(*dir, identifier, self, [this](shell::InstanceMessage) {
    if (shell::Shell* s = live_shell_.load()) s->post_to_main([s] { show_main_window(*s); });
  });
  if (!acquired) {
    log::log_event(log::LogLevel::warn, "app_lib", "single-instance guard unavailable: " + acquired.error().text);
    return true;
  }
  if (!acquired->primary) {
    std::fprintf(stderr, "novra: already running; its main window was brought forward\n");
    return false;
  }
  instance_ = std::move(acquired->guard);
  return true;
}

void ProcessGuards::attach(shell::Shell& shell) {
  // The pointer is stored before the flag is read, while the signal callback sets the flag before
  // it reads the pointer, so a stop that arrives in between is seen by at least one side.
  live_shell_ = &shell;
  if (stop_requested_) shell.exit(0);
}

void ProcessGuards::release() {
  live_shell_ = nullptr;
  signals_.reset();
  instance_.reset();
}

}  // namespace novra::app::startup
