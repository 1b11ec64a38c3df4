/*
 * Checks a process request, prepares its environment, program path and descriptors, then forks and
 * execs. The parent and child are tied by a close-on-exec report pipe: a child that fails writes
 * the step and errno into it, while a successful exec closes it, so the parent's read meets end of
 * file. That read is what makes spawn_process wait for the outcome. All allocation happens before
 * the fork, and the child then works only with what was prepared.
 */
#include "platform/spawn_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <linux/close_range.h>

#include "platform/find_program.hpp"

extern char** environ;

namespace novra::platform {
namespace {

// The message on the report pipe, sent as raw bytes, so it must stay trivially copyable and hold
// no pointers.
struct ChildFailure {
  ProcessStep step;
  int error;
};

std::unexpected<ProcessError> process_error(ProcessStep step, const ProcessSpec& desc, int err) {
  return std::unexpected(ProcessError{step, desc.argv.empty() ? std::string() : desc.argv[0],
                                      std::error_code(err, std::generic_category())});
}

// Keeps descriptors 0-2 free for the child's own streams, even when this
// process runs with one of them closed.
int above_stdio(int fd) {
  if (fd < 0 || fd > 2) return fd;
  // The 3 asks for the lowest free descriptor from 3 up: an end that arrived as 0 may become 3,
  // and 0 is closed again. If the copy fails, the result is -1.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  // close() may change errno, which the callers report when the copy failed.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(above_stdio(fds[0]));
  write_end.reset(above_stdio(fds[1]));
  return read_end.valid() && write_end.valid();
}

std::vector<std::string> child_environment(const ProcessSpec& desc) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& override : desc.env) {
    const std::string prefix = override.name + "=";
    // The "=" in the prefix keeps an override of PATH from removing PATH_EXTRA. Overrides apply in
    // order, so the last one for a name wins, and one without a value just unsets the variable.
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    if (override.value) env.push_back(prefix + *override.value);
  }
  return env;
}

std::string_view env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    // The size check comes first so that indexing at name.size() stays inside the entry.
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return std::string_view(entry).substr(name.size() + 1);
  }
  return {};
}

// Tells a variable set to nothing from one that is not set; env_value returns an empty view for
// both.
bool env_has(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

[[noreturn]] void child_fail(int report_fd, ProcessStep step) {
  // errno is captured before write() can change it. This runs in the forked child, so it leaves
  // through _exit, without running exit handlers or flushing stdio buffers copied from the parent.
  ChildFailure failure{step, errno};
  // Nothing can be done if the report does not get through; the parent then
  // sees a child that ended without exec'ing and reports its status.
  [[maybe_unused]] auto n = ::write(report_fd, &failure, sizeof failure);
  ::_exit(127);
}

}  // namespace

std::expected<SpawnedChild, ProcessError> spawn_process(const ProcessSpec& desc, const StdioSetup& stdio) {
  if (desc.argv.empty() || desc.argv[0].empty()) return process_error(ProcessStep::invalid_spec, desc, EINVAL);
  // exec takes C strings, so an argument with a NUL inside would reach the program cut short.
  for (const auto& arg : desc.argv) {
    if (has_nul(arg)) return process_error(ProcessStep::invalid_spec, desc, EINVAL);
  }
  for (const auto& override : desc.env) {
    // A name containing "=" would set another variable: name "A=B" with value "c" gives "A=B=c",
    // which reads as A with value "B=c".
    if (override.name.empty() || override.name.find('=') != std::string::npos || has_nul(override.name) ||
        (override.value && has_nul(*override.value)))
      return process_error(ProcessStep::invalid_spec, desc, EINVAL);
  }
  if (desc.working_dir && has_nul(desc.working_dir->native()))
    return process_error(ProcessStep::invalid_spec, desc, EINVAL);

  // Built before the lookup because a bare program name is searched in the child's PATH, overrides
  // included, not in ours.
  const auto env = child_environment(desc);
  std::filesystem::path program;
  if (desc.argv[0].find('/') != std::string::npos) {
    program = desc.argv[0];
  } else {
    auto found = env_has(env, "PATH") ? find_program(desc.argv[0], env_value(env, "PATH"))
                                      : find_program(desc.argv[0], "/bin:/usr/bin");
    if (!found) return process_error(ProcessStep::find_program, desc, ENOENT);
    program = std::move(*found);
  }

  // Both arrays point into desc.argv and env, so neither may change before exec; each ends with
  // the null pointer execve expects.
  std::vector<char*> argv;
  for (const auto& arg : desc.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  SpawnedChild child;
  UniqueFd child_in, child_out, child_err, devnull;
  if (stdio.in == Stdio::null || stdio.out == Stdio::null || stdio.err == Stdio::null) {
    // Opened for reading and writing because one descriptor serves whichever of the three streams
    // are null.
    devnull.reset(above_stdio(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!devnull) return process_error(ProcessStep::pipe, desc, errno);
  }
  // Opens a pipe only for Stdio::pipe, and child_reads decides which side gets the read end. For
  // other modes both ends stay invalid, which is how a caller sees a stream that is not piped.
  auto connect = [&](Stdio mode, UniqueFd& child_end, UniqueFd& our_end, bool child_reads) {
    if (mode != Stdio::pipe) return true;
    return child_reads ? make_pipe(child_end, our_end) : make_pipe(our_end, child_end);
  };
  if (!connect(stdio.in, child_in, child.stdin_fd, true) || !connect(stdio.out, child_out, child.stdout_fd, false) ||
      !connect(stdio.err, child_err, child.stderr_fd, false))
    return process_error(ProcessStep::pipe, desc, errno);
  UniqueFd report_read, report_write;
  if (!make_pipe(report_read, report_write)) return process_error(ProcessStep::pipe, desc, errno);

  auto source = [&](Stdio mode, const UniqueFd& piped, int own) {
    switch (mode) {
      case Stdio::null: return devnull.get();
      case Stdio::pipe: return piped.get();
      case Stdio::inherit: return own;
    }
    return own;
  };
  const int in_fd = source(stdio.in, child_in, 0);
  const int out_fd = source(stdio.out, child_out, 1);
  const int err_fd = source(stdio.err, child_err, 2);
  const char* working_dir = desc.working_dir ? desc.working_dir->c_str() : nullptr;
  const bool die_with_parent = desc.die_with_parent;
  // Taken before the fork, because the child compares it with getppid().
  const pid_t parent = ::getpid();
  const int report_fd = report_write.get();

  // With every signal blocked across fork, no handler of ours can run in the
  // child before it has put the defaults back.
  sigset_t all, saved;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    // The death signal covers only a parent that dies after prctl, so the getppid() check catches
    // one that died between fork and here.
    if (die_with_parent) {
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(report_fd, ProcessStep::fork);
      if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    }
    // dup2 clears close-on-exec on the copies; the sources are all >= 3.
    if ((in_fd != 0 && ::dup2(in_fd, 0) < 0) || (out_fd != 1 && ::dup2(out_fd, 1) < 0) ||
        (err_fd != 2 && ::dup2(err_fd, 2) < 0))
      child_fail(report_fd, ProcessStep::pipe);
    if (working_dir != nullptr && ::chdir(working_dir) != 0) child_fail(report_fd, ProcessStep::working_dir);
    // exec resets caught signals but keeps ignored ones ignored, hence the explicit loop. It runs
    // before the mask is cleared, so no inherited handler can fire. Numbers that cannot be
    // changed, such as SIGKILL, just fail.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors opened elsewhere without O_CLOEXEC must not leak into the
    // child (a leaked pipe end keeps another reader waiting for ever).
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv.data(), envp.data());
    // Reached only when execve returns. close_range merely marked the descriptors close-on-exec,
    // so the report pipe is still open for this.
    child_fail(report_fd, ProcessStep::exec);
  }
  // Kept now because the calls below may change errno.
  const int fork_errno = errno;
  if (pid > 0) ::setpgid(pid, pid);  // also here, so a kill right after spawn finds the group
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return process_error(ProcessStep::fork, desc, fork_errno);

  // Our copy of the write end must go first, or the read below would never see end of file.
  // Closing the child's stream ends likewise lets our reads end once the child's side has closed
  // them.
  report_write.reset();
  child_in.reset();
  child_out.reset();
  child_err.reset();
  ChildFailure failure{};
  ssize_t got;
  do {
    got = ::read(report_read.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  // No bytes means that the write end closed without a report, normally through exec.
  if (got == 0) {
    child.pid = pid;
    return child;
  }
  int status = 0;
  // The caller gets no pid on this path, so the failed child is reaped here.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof failure)) return process_error(ProcessStep::exec, desc, EIO);
  return process_error(failure.step, desc, failure.error);
}

}  // namespace novra::platform
