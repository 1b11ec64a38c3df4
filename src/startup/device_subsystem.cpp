#include "src/startup/load_state.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The hardware profile, read again at every start before anything asks for it.
class DeviceSubsystem final : public Subsystem {
 public:
  explicit DeviceSubsystem(ProgramParts& parts) {
    (void)parts.runtime.run_blocking([shared = parts.shared] { refresh_device_profile(shared); });
  }
};

}  // namespace

SubsystemBuilt make_device_subsystem(ProgramParts& parts) { return std::make_unique<DeviceSubsystem>(parts); }

}  // namespace novra::app::startup
