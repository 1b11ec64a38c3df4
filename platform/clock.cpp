/*
 * Supplies real time through a stateless clock, and test time through one that moves only in
 * advance. Waits on the manual clock poll it, so they need no wake-up from advance; listeners
 * serve those who want a call. Of its two mutexes, notify_mutex_ is held for a whole round of
 * listeners and is taken before mutex_ where both are needed.
 */
#include "platform/clock.hpp"

#include <vector>

namespace novra::platform {
namespace {

class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) const override {
    return cv.wait_until(lock, deadline, ready);
  }
  std::uint64_t subscribe(std::function<void()>) override { return 0; }
  void unsubscribe(std::uint64_t) override {}
  bool jumps() const override { return false; }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

ManualClock::ManualClock(time_point start) : now_(start) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                             const std::function<bool()>& ready) const {
  while (!ready()) {
    // ready() was false just before, so false is the right answer here; a condition already met
    // wins over a passed deadline.
    if (now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

std::uint64_t ManualClock::subscribe(std::function<void()> on_jump) {
  std::lock_guard lock(mutex_);
  const auto id = next_id_++;
  listeners_.emplace(id, std::move(on_jump));
  return id;
}

void ManualClock::unsubscribe(std::uint64_t id) {
  // Taking notify_mutex_ first means a listener is never running any more
  // once this returns, so its owner may go away.
  std::lock_guard notifying(notify_mutex_);
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void ManualClock::advance(duration by) {
  std::lock_guard notifying(notify_mutex_);
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard lock(mutex_);
    now_ += by;
    for (const auto& [id, listener] : listeners_) to_call.push_back(listener);
  }
  // mutex_ is free here, so a listener may call now() or subscribe(). It must not call advance()
  // or unsubscribe(), which would lock notify_mutex_ a second time on this thread.
  for (const auto& listener : to_call) listener();
}

}  // namespace novra::platform
