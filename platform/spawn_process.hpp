#pragma once
// Starting a child in its own process group (its pid is the group id), with
// each standard stream connected to /dev/null, a pipe or ours.
//
// Everything the child needs is prepared before fork(); between fork and exec
// the child only calls async-signal-safe functions, so this is safe from any
// thread of a threaded program. Signal dispositions and the signal mask are
// reset to the defaults in the child, and every descriptor other than the
// three standard streams is closed at exec.
#include <sys/types.h>

#include <expected>

#include "platform/process_request.hpp"
#include "platform/unique_fd.hpp"

namespace novra::platform {

enum class Stdio : std::uint8_t { null, pipe, inherit };

struct StdioSetup {
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::pipe;
};

struct SpawnedChild {
  pid_t pid = -1;        // also the process group id
  UniqueFd stdin_fd;     // our end of each piped stream
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// Returns once the child has exec'd the program; a failed chdir or exec comes
// back as the error (the child has then already been reaped). The caller
// reaps the child it gets. `desc.stdin_bytes`, the limits and the time-out
// are for run_process and are not looked at here.
[[nodiscard]] std::expected<SpawnedChild, ProcessError> spawn_process(const ProcessSpec& desc, const StdioSetup& stdio);

}  // namespace novra::platform
