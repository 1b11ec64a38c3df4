#pragma once
// The children that must not outlive us (what a job object does on Windows):
// each is started in its own process group with PR_SET_PDEATHSIG(SIGKILL),
// and the group kills every tracked group with SIGKILL and reaps it when it
// is destroyed or asked to. A crash of this process still ends the direct
// children through the death signal.
//
// The group reaps its own children: call wait/try_wait here, never waitpid on
// a tracked pid, so that a pid is never signalled after it could have been
// reused. Every reap happens under the lock, and so does every kill.
#include <sys/types.h>

#include <expected>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/spawn_process.hpp"

namespace novra::platform {

class ChildGroup {
 public:
  ChildGroup() = default;
  ~ChildGroup();
  ChildGroup(const ChildGroup&) = delete;
  ChildGroup& operator=(const ChildGroup&) = delete;

  // Starts and tracks a child; `die_with_parent` is always set.
  [[nodiscard]] std::expected<SpawnedChild, ProcessError> spawn(ProcessSpec desc, const StdioSetup& stdio);

  // The status once the child has ended (it is then reaped and forgotten);
  // nullopt while it runs. ECHILD for a pid this group does not track.
  [[nodiscard]] std::expected<std::optional<ExitStatus>, std::error_code> try_wait(pid_t pid);
  // Blocks until the child ends. ECHILD also when kill_all() took it meanwhile.
  [[nodiscard]] std::expected<ExitStatus, std::error_code> wait(pid_t pid);
  // SIGKILL to the child's process group, then reaps it.
  [[nodiscard]] std::expected<ExitStatus, std::error_code> kill(pid_t pid);
  void kill_all();

  std::vector<pid_t> pids() const;

  // One group for the whole program, emptied when the program exits normally.
  static ChildGroup& process_wide();

 private:
  bool tracked(pid_t pid) const;
  // Lock held.
  [[nodiscard]] std::expected<ExitStatus, std::error_code> kill_and_reap(pid_t pid);

  mutable std::mutex mutex_;  // guards children_ and every reap and kill
  std::vector<pid_t> children_;
};

}  // namespace novra::platform
