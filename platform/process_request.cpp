/*
 * Translates a wait status into an ExitStatus and a ProcessError into one line of text.
 */
#include "platform/process_request.hpp"

#include <sys/wait.h>

#include <fmt/format.h>

namespace novra::platform {

// Exit code 3 sets code and leaves signal empty; death by SIGKILL sets signal to 9 and leaves code
// empty, so exited_with(0) is false for a killed child.
ExitStatus exit_status_from_wait(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) status.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

std::string ProcessError::text() const {
  std::string_view what = "start";
  switch (step) {
    case ProcessStep::invalid_spec: what = "invalid command for"; break;
    case ProcessStep::find_program: what = "find program"; break;
    case ProcessStep::pipe: what = "create pipes for"; break;
    case ProcessStep::fork: what = "fork for"; break;
    case ProcessStep::working_dir: what = "enter working folder for"; break;
    case ProcessStep::exec: what = "start"; break;
    case ProcessStep::io: what = "talk to"; break;
    case ProcessStep::wait: what = "wait for"; break;
  }
  // A find_program failure for foo reads as find program foo, a colon and the error's message.
  return fmt::format("{} {}: {}", what, program, error.message());
}

}  // namespace novra::platform
