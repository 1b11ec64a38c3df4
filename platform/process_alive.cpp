/*
 * Probes a process id with signal 0 and then its state in /proc, and polls for the end of children
 * nobody waits for.
 */
#include "platform/process_alive.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>

namespace novra::platform {

bool process_alive(std::uint32_t pid) {
  // To kill, 0 means the caller's own process group, and an id above INT_MAX would turn negative
  // and name a group as well.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The state follows the command name, which is in parentheses and may hold any byte.
  const auto close = text.rfind(')');
  // With no readable state, the successful probe decides.
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  const char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

void reap_when_done(Runtime& reaper, pid_t pid) {
  (void)reaper.spawn_abortable([pid](const AbortSignal& stop) {
    for (;;) {
      int status;
      // WNOHANG returns 0 while the child runs; its id or an error ends the task.
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done != 0 || !stop.sleep_for(kReapPoll)) return;
    }
  });
}

}  // namespace novra::platform
