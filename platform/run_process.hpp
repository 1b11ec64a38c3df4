#pragma once
// Running a program to completion with captured output.
//
// The child runs in its own process group. Output is read until both streams
// are closed and the child has ended; a descendant that keeps them open keeps
// the call waiting, up to the time-out. When the time-out passes, the whole
// group gets SIGKILL, what is already in the pipes is still collected, and
// the result says so.
#include <expected>
#include <string>

#include "platform/process_request.hpp"

namespace novra::platform {

struct ProcessResult {
  ExitStatus status;
  bool timed_out = false;
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_truncated = false;  // more came than stdout_limit
  bool stderr_truncated = false;

  bool succeeded() const { return !timed_out && status.code == 0; }
};

// Blocks the calling thread. SIGPIPE from a child that stops reading its
// input early is kept away from this process.
[[nodiscard]] std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& desc);

}  // namespace novra::platform
