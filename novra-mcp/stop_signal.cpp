/*
 * Implements a one-shot signal: the flag is set under the lock, its callbacks run after the lock
 * is released, and a StopSender fires when destroyed or assigned over.
 */
#include "novra-mcp/stop_signal.hpp"

namespace novra::mcp {

void StopFlag::fire() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    if (fired_) return;
    fired_ = true;
    waiters.swap(waiters_);
  }
  // Run unlocked, so a callback may call fired() or on_fire() without a deadlock.
  for (auto& w : waiters) w();
}

bool StopFlag::fired() const {
  std::lock_guard lock(mutex_);
  return fired_;
}

void StopFlag::on_fire(std::function<void()> f) {
  {
    std::lock_guard lock(mutex_);
    if (!fired_) {
      waiters_.push_back(std::move(f));
      return;
    }
  }
  f();
}

StopSender& StopSender::operator=(StopSender&& other) noexcept {
  if (this != &other) {
    send();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

StopSender::~StopSender() { send(); }

}  // namespace novra::mcp
