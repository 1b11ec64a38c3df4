#include "novra-caps/schedule/clock.hpp"

namespace novra::caps::schedule {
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

}  // namespace novra::caps::schedule
