/*
 * Polls one child until it exits, the cancel flag is set or the time limit passes, and asks the
 * group to kill it in the last two cases.
 */
#include "novra-substance/render_wait.hpp"

#include <thread>

#include <fmt/format.h>

namespace novra::substance {

std::expected<platform::ExitStatus, core::ApiError> sbsrender_wait(
    platform::ChildGroup& children, pid_t pid, std::chrono::nanoseconds limit,
    const std::atomic<bool>& cancel) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto status = children.try_wait(pid);
    if (!status) return std::unexpected(core::api_error_from_io(status.error()));
    // The outer value tells whether polling worked, the inner one is empty while the child still
    // runs.
    if (*status) return **status;
    if (cancel.load()) {
      (void)children.kill(pid);
      return std::unexpected(core::api_error_busy("sbsrender cook cancelled (superseded or cancelled)"));
    }
    // Tested after the poll, so even a zero limit accepts a child that has already exited.
    if (std::chrono::steady_clock::now() - start >= limit) break;
    std::this_thread::sleep_for(kSbsRenderPoll);
  }
  (void)children.kill(pid);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return std::unexpected(core::api_error_internal(fmt::format("sbsrender timed out after {} ms", ms)));
}

}  // namespace novra::substance
