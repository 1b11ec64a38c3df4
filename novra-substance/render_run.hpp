#pragma once
// One run of the renderer: started in its own process group with its
// standard input from the null device, waited for under a time limit and a
// cancel flag (render_wait.hpp), its standard output and error output each
// either dropped or read by an owned thread that is joined before the run
// returns.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/process_request.hpp"

namespace novra::substance {

struct SbsRunCapture {
  bool out = false;
  bool err = false;
  std::size_t limit = 8u << 20;  // bytes kept of each captured stream; the rest is drained
};

struct SbsRunOutput {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Start failures are io errors; the wait's errors come back unchanged.
[[nodiscard]] std::expected<SbsRunOutput, core::ApiError> sbsrender_run_captured(
    const std::vector<std::string>& argv, SbsRunCapture capture, std::chrono::nanoseconds limit,
    const std::atomic<bool>& cancel);

// The cook's and the quick render's run: exit code 0 or internal
// "sbsrender failed: " + the first 400 characters of the trimmed error
// output.
[[nodiscard]] std::expected<void, core::ApiError> sbsrender_run(const std::vector<std::string>& argv,
                                                                std::chrono::nanoseconds limit,
                                                                const std::atomic<bool>& cancel);

}  // namespace novra::substance
