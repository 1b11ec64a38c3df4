/*
 * Provides one shared wall clock, created on first use, that reads the system time floored to
 * whole milliseconds.
 */
#include "src/caps/schedule_clock.hpp"

namespace novra::app::caps_commands {
namespace {

class SystemWallClock final : public WallClock {
 public:
  UtcMillis now() const override {
    return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  }
};

}  // namespace

const WallClock& system_wall_clock() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace novra::app::caps_commands
