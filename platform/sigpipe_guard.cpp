/*
 * Blocks SIGPIPE on the constructing thread and, on destruction, consumes one left pending before
 * the old mask returns.
 */
#include "platform/sigpipe_guard.hpp"

#include <ctime>

namespace novra::platform {

SigpipeGuard::SigpipeGuard() {
  sigset_t pipe_only;
  ::sigemptyset(&pipe_only);
  ::sigaddset(&pipe_only, SIGPIPE);
  sigset_t pending;
  ::sigpending(&pending);
  was_pending_ = ::sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_);
}

SigpipeGuard::~SigpipeGuard() {
  if (!was_pending_) {
    sigset_t pipe_only;
    ::sigemptyset(&pipe_only);
    ::sigaddset(&pipe_only, SIGPIPE);
    // A zero time-out makes sigtimedwait a poll, so the loop ends once no SIGPIPE is pending.
    const timespec zero{0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace novra::platform
