#pragma once
// The monotonic clock the runtime, its timers and its channels read, made
// injectable so that tests of long timers move time by hand instead of
// waiting for it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace novra::platform {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;

  // Waits on `cv` (with `lock` held on entry and exit) until `ready()` holds
  // or this clock reaches `deadline`; returns ready(). Whoever makes ready()
  // true notifies `cv` under the lock.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                          const std::function<bool()>& ready) const = 0;

  // Clocks that jump (test clocks) call `on_jump` after each jump, from the
  // thread that moved them; the real clock never does. Returns an id for
  // unsubscribe.
  virtual std::uint64_t subscribe(std::function<void()> on_jump) = 0;
  virtual void unsubscribe(std::uint64_t id) = 0;
  virtual bool jumps() const = 0;
};

// std::chrono::steady_clock.
Clock& steady_clock();

// A clock that stands still until advanced. Waits on it look at it again
// every millisecond of real time, so a wait ends soon after the clock passes
// its deadline however far that is.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(time_point start = time_point{} + std::chrono::hours(1));

  time_point now() const override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                  const std::function<bool()>& ready) const override;
  std::uint64_t subscribe(std::function<void()> on_jump) override;
  void unsubscribe(std::uint64_t id) override;
  bool jumps() const override { return true; }

  void advance(duration by);

 private:
  mutable std::mutex mutex_;  // guards now_, listeners_ and next_id_
  time_point now_;
  std::map<std::uint64_t, std::function<void()>> listeners_;
  std::uint64_t next_id_ = 1;
  std::mutex notify_mutex_;  // one jump's listeners run at a time
};

}  // namespace novra::platform
