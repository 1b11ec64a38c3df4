#pragma once
// Writing to a pipe whose reader may be gone, without the process-wide
// SIGPIPE: while a guard lives, such a write fails with EPIPE.
#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace novra::platform {

// While SIGPIPE is blocked on this thread, a write to a closed pipe gives
// EPIPE; a SIGPIPE left pending by such a write is taken off again, unless it
// was already pending before.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipe_only;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    ::sigpending(&pending);
    was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t pipe_only;
      ::sigemptyset(&pipe_only);
      ::sigaddset(&pipe_only, SIGPIPE);
      const timespec zero{0, 0};
      while (::sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t saved_{};
  bool was_pending_ = false;
};

}  // namespace novra::platform
