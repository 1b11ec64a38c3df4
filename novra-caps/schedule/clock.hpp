#pragma once
// The UTC time schedules read: cron occurrences are found against it and
// every firing is stamped with it. Sleeping is left to the runtime's
// monotonic clock, so a test that drives a ManualClock moves both at once.
#include <chrono>

#include "platform/clock.hpp"

namespace novra::caps::schedule {

using UtcMillis = std::chrono::sys_time<std::chrono::milliseconds>;

class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual UtcMillis now() const = 0;
};

// std::chrono::system_clock.
const WallClock& system_wall_clock();

// `start` at the moment of construction, then moving exactly as `clock` does.
class FollowingWallClock final : public WallClock {
 public:
  FollowingWallClock(const platform::Clock& clock, UtcMillis start)
      : clock_(clock), origin_(clock.now()), start_(start) {}
  UtcMillis now() const override {
    return start_ + std::chrono::floor<std::chrono::milliseconds>(clock_.now() - origin_);
  }

 private:
  const platform::Clock& clock_;
  platform::Clock::time_point origin_;
  UtcMillis start_;
};

}  // namespace novra::caps::schedule
