#pragma once
// Keeps SIGPIPE away from this process while the calling thread writes to a
// child's pipe: within the guard's scope a write to a closed pipe gives EPIPE,
// and a SIGPIPE left pending by such a write is taken off again when the
// guard ends, unless it was already pending before.
#include <signal.h>

namespace novra::platform {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t saved_{};
  bool was_pending_ = false;
};

}  // namespace novra::platform
