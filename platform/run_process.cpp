/*
 * Starts a child and runs one poll loop that feeds its input, collects both outputs and watches
 * for its exit. The loop ends when the child has exited and both outputs are closed, or early on a
 * time-out or an error. After an early end the process group is killed; either way the pipes are
 * drained and closed before the child is reaped. Reaping comes last so that the process id can't
 * be reused while the code still signals or probes it.
 */
#include "platform/run_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/sigpipe_guard.hpp"
#include "platform/spawn_process.hpp"
#include "novra-core/try.hpp"

namespace novra::platform {
namespace {

using Clock = std::chrono::steady_clock;

// drain reads until EAGAIN, so on a blocking descriptor it would hang once the pipe ran empty.
void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Borrows the buffer and the flag from the ProcessResult, which must outlive it. An empty fd means
// that the stream has ended.
struct OutputStream {
  UniqueFd fd;
  std::string* into;
  std::size_t limit;
  bool* truncated;
};

// Reads what is there now. Returns an errno, or 0.
int drain(OutputStream& stream) {
  char buffer[65536];
  while (stream.fd) {
    ssize_t n = ::read(stream.fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      int err = errno;
      stream.fd.reset();
      return err;
    }
    if (n == 0) {
      stream.fd.reset();
      return 0;
    }
    // With a limit of 10 and 8 bytes held, a read of 5 keeps 2 and sets the flag. Later reads keep
    // nothing but go on emptying the pipe.
    const std::size_t room = stream.limit - std::min(stream.limit, stream.into->size());
    const std::size_t keep = std::min(room, static_cast<std::size_t>(n));
    stream.into->append(buffer, keep);
    if (keep < static_cast<std::size_t>(n)) *stream.truncated = true;
  }
  return 0;
}

bool child_has_exited(pid_t pid) {
  // WNOWAIT leaves the child unreaped for the final waitpid. With WNOHANG, a child that still runs
  // gives success and si_pid 0, hence the second test.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

std::expected<ProcessResult, ProcessError> run_process(const ProcessSpec& desc) {
  SigpipeGuard sigpipe_guard;
  StdioSetup stdio{desc.stdin_bytes ? Stdio::pipe : Stdio::null, Stdio::pipe, Stdio::pipe};
  auto spawned = TRY(spawn_process(desc, stdio));
  const pid_t pid = spawned.pid;
  const bool has_deadline = desc.timeout.has_value();
  const auto deadline = Clock::now() + desc.timeout.value_or(std::chrono::milliseconds(0));

  ProcessResult result;
  OutputStream out{std::move(spawned.stdout_fd), &result.stdout_bytes, desc.stdout_limit, &result.stdout_truncated};
  OutputStream err{std::move(spawned.stderr_fd), &result.stderr_bytes, desc.stderr_limit, &result.stderr_truncated};
  UniqueFd in = std::move(spawned.stdin_fd);
  std::string_view input = desc.stdin_bytes ? std::string_view(*desc.stdin_bytes) : std::string_view();
  set_nonblocking(out.fd.get());
  set_nonblocking(err.fd.get());
  if (in) {
    set_nonblocking(in.get());
    // Closing at once gives the child its end of input; there would be nothing to write that could
    // trigger the close in the loop.
    if (input.empty()) in.reset();
  }
  // A pidfd turns readable when the child ends, so poll() can wait for the
  // pipes and the exit together; kernels without it get a short tick.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  int io_error = 0;

  while (!exited || out.fd || err.fd) {
    int wait_ms = -1;
    if (has_deadline) {
      // Rounding up turns the last 0.4 ms into a wait of 1 ms; rounding down would give 0 and
      // report the time-out early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      // The cap keeps a very long time-out within int; the loop simply polls again.
      wait_ms = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    // Without a pidfd nothing wakes poll when the child exits, so the wait is at most 20 ms before
    // child_has_exited is asked again.
    if (!pidfd && !exited) wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);

    pollfd fds[4];
    nfds_t count = 0;
    auto add = [&](int fd, short events) {
      fds[count] = pollfd{fd, events, 0};
      return static_cast<int>(count++);
    };
    // Only open descriptors get a slot, and -1 marks the rest, so the slot numbers shift as
    // streams close.
    const int in_slot = in ? add(in.get(), POLLOUT) : -1;
    const int out_slot = out.fd ? add(out.fd.get(), POLLIN) : -1;
    const int err_slot = err.fd ? add(err.fd.get(), POLLIN) : -1;
    const int pid_slot = (pidfd && !exited) ? add(pidfd.get(), POLLIN) : -1;

    int ready = ::poll(fds, count, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      io_error = errno;
      break;
    }
    // Any event counts, not just the requested one: a hang-up or an error must reach read or
    // write, which then closes the descriptor.
    if (in_slot >= 0 && fds[in_slot].revents != 0) {
      ssize_t n = ::write(in.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // EPIPE: the child stopped reading, which is its business.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in.reset();
    }
    // The first error is kept, and the second stream is not drained after it.
    if (out_slot >= 0 && fds[out_slot].revents != 0) io_error = io_error ? io_error : drain(out);
    if (err_slot >= 0 && fds[err_slot].revents != 0) io_error = io_error ? io_error : drain(err);
    if (io_error) break;
    if (pid_slot >= 0 ? fds[pid_slot].revents != 0 : (!exited && child_has_exited(pid))) exited = true;
  }

  // The child is not reaped yet, so pid still names its group even if the child itself has ended.
  if (result.timed_out || io_error) ::killpg(pid, SIGKILL);
  in.reset();
  // After a time-out this collects what is left in the pipes. After a normal end both streams are
  // closed, and drain returns at once.
  drain(out);
  drain(err);
  out.fd.reset();
  err.fd.reset();

  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  const std::string program = desc.argv[0];
  if (reaped != pid) return std::unexpected(ProcessError{ProcessStep::wait, program, {errno, std::generic_category()}});
  if (io_error) return std::unexpected(ProcessError{ProcessStep::io, program, {io_error, std::generic_category()}});
  result.status = exit_status_from_wait(status);
  return result;
}

}  // namespace novra::platform
