/*
 * Starts child processes and keeps their pids in one list, so that stopping and reaping go through
 * a single lock. spawn adds a pid; try_wait and kill_and_reap reap it and take it out, and wait,
 * kill and kill_all end in one of those two. A listed pid has not been reaped by this group, so
 * its number still belongs to that child when a signal is sent.
 */
#include "platform/child_group.hpp"
#include "novra-core/try.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>

namespace novra::platform {
namespace {

std::unexpected<std::error_code> errno_error(int err) {
  return std::unexpected(std::error_code(err, std::generic_category()));
}

}  // namespace

ChildGroup::~ChildGroup() { kill_all(); }

ChildGroup& ChildGroup::process_wide() {
  static ChildGroup group;
  return group;
}

std::expected<SpawnedChild, ProcessError> ChildGroup::spawn(ProcessSpec desc, const StdioSetup& stdio) {
  desc.die_with_parent = true;
  // The lock spans both the start and the bookkeeping; otherwise kill_all could run in between and
  // miss the new child.
  std::lock_guard lock(mutex_);
  auto child = spawn_process(desc, stdio);
  if (child) children_.push_back(child->pid);
  return child;
}

bool ChildGroup::tracked(pid_t pid) const {
  return std::find(children_.begin(), children_.end(), pid) != children_.end();
}

std::expected<std::optional<ExitStatus>, std::error_code> ChildGroup::try_wait(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (!tracked(pid)) return errno_error(ECHILD);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return std::optional<ExitStatus>();
  std::erase(children_, pid);
  if (reaped < 0) return errno_error(errno);
  return std::optional(exit_status_from_wait(status));
}

std::expected<ExitStatus, std::error_code> ChildGroup::wait(pid_t pid) {
  {
    std::lock_guard lock(mutex_);
    if (!tracked(pid)) return errno_error(ECHILD);
  }
  // Wait without reaping, then reap under the lock.
  siginfo_t info{};
  // WNOWAIT leaves the ended child as a zombie, so its pid cannot be reused before try_wait reaps
  // it. Blocking without the lock keeps the other children manageable meanwhile.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  auto status = TRY(try_wait(pid));
  if (!status) return errno_error(ECHILD);  // cannot happen: it has exited
  return *status;
}

std::expected<ExitStatus, std::error_code> ChildGroup::kill(pid_t pid) {
  std::lock_guard lock(mutex_);
  if (!tracked(pid)) return errno_error(ECHILD);
  return kill_and_reap(pid);
}

void ChildGroup::kill_all() {
  std::lock_guard lock(mutex_);
  // Every child goes; how each one ended is no one's answer here.
  while (!children_.empty()) (void)kill_and_reap(children_.back());
}

std::vector<pid_t> ChildGroup::pids() const {
  std::lock_guard lock(mutex_);
  return children_;
}

std::expected<ExitStatus, std::error_code> ChildGroup::kill_and_reap(pid_t pid) {
  ::killpg(pid, SIGKILL);
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // Erasing even after a failed waitpid is what lets the loop in kill_all finish.
  std::erase(children_, pid);
  if (reaped < 0) return errno_error(errno);
  return exit_status_from_wait(status);
}

}  // namespace novra::platform
