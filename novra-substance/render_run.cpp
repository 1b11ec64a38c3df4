/*
 * Starts the renderer, collects its output and turns an unsuccessful exit into an error.
 * sbsrender_run_captured spawns the child and lets reader threads empty its pipes while the
 * calling thread waits for the exit, the limit or the cancel flag. sbsrender_run sits on top of it
 * and captures error output alone, which it needs for the failure message.
 */
#include "novra-substance/render_run.hpp"

#include <unistd.h>

#include <thread>

#include "novra-core/text.hpp"
#include "novra-core/fail.hpp"
#include "novra-core/try.hpp"
#include "platform/child_group.hpp"
#include "novra-substance/render_wait.hpp"

namespace novra::substance {
namespace {

// Reads `fd` to its end, keeping the first `limit` bytes.
void drain(int fd, std::size_t limit, std::string& into) {
  // Reading goes on after the limit is reached, because a child writing to a full pipe that nobody
  // empties would block and never exit.
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe; any error other than an interrupted call also ends the reading,
    // and the bytes so far are kept.
    if (n <= 0) return;
    // With a limit of 100000 and two full reads of 65536 bytes, the second may add 34464; after
    // that the room is 0 and data is dropped.
    const std::size_t room = limit > into.size() ? limit - into.size() : 0;
    into.append(buf, std::min(room, static_cast<std::size_t>(n)));
  }
}

// Counts UTF-8 sequences, not bytes, so the cut does not fall inside a character: two characters
// of "éab" are three bytes. A reported length of 0 still advances one byte, which keeps the loop
// moving.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) {
    const std::size_t len = core::utf8_sequence_length(text.substr(at));
    at += len == 0 ? 1 : len;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

std::expected<SbsRunOutput, core::ApiError> sbsrender_run_captured(const std::vector<std::string>& argv,
                                                                   SbsRunCapture capture,
                                                                   std::chrono::nanoseconds limit,
                                                                   const std::atomic<bool>& cancel) {
  platform::ChildGroup& children = platform::ChildGroup::process_wide();
  platform::ProcessSpec spec;
  spec.argv = argv;
  const platform::StdioSetup stdio{platform::Stdio::null, capture.out ? platform::Stdio::pipe : platform::Stdio::null,
                                   capture.err ? platform::Stdio::pipe : platform::Stdio::null};
  auto child = children.spawn(std::move(spec), stdio);
  if (!child) return std::unexpected(core::api_error_from_io(child.error().error));
  SbsRunOutput result;
  // Only a placeholder, since the type has to hold something before the block below assigns the
  // real outcome.
  std::expected<platform::ExitStatus, core::ApiError> waited = std::unexpected(core::api_error_internal(""));
  {
    // Joined at the end of this block, after the wait has reaped or killed
    // the child and its group, which closes the pipes.
    std::jthread out_reader, err_reader;
    // Each thread gets the descriptor as a plain number while `child` keeps owning it, and appends
    // to its own string. `child`, `capture` and `result` are declared outside the block, so they
    // outlive both threads.
    if (capture.out)
      out_reader = std::jthread([&, fd = child->stdout_fd.get()] { drain(fd, capture.limit, result.out); });
    if (capture.err)
      err_reader = std::jthread([&, fd = child->stderr_fd.get()] { drain(fd, capture.limit, result.err); });
    // The readers must already be running here: a child with more output than a pipe holds could
    // otherwise not finish before the limit.
    waited = sbsrender_wait(children, child->pid, limit, cancel);
  }
  // The strings are complete only now, after the join. A failed wait drops whatever was captured.
  if (!waited) return novra::fail(waited.error());
  result.status = *waited;
  return result;
}

std::expected<void, core::ApiError> sbsrender_run(const std::vector<std::string>& argv, std::chrono::nanoseconds limit,
                                                  const std::atomic<bool>& cancel) {
  const SbsRunOutput run = TRY(sbsrender_run_captured(argv, {.out = false, .err = true}, limit, cancel));
  if (run.status.exited_with(0)) return {};
  const std::string err = core::utf8_lossy(run.err);
  // Trimming comes before the cut, so leading white space does not use up the 400 characters.
  return std::unexpected(core::api_error_internal("sbsrender failed: " + first_chars(core::unicode_trim(err), 400)));
}

}  // namespace novra::substance
