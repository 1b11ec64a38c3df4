#include "src/deploy/app_deploy.hpp"
#include "src/deploy/shell_confirm.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// Team-server deployment: its state, and the shell's dialog that confirms a
// change of the server.
class DeploySubsystem final : public Subsystem {
 public:
  explicit DeploySubsystem(ProgramParts& parts) {
    auto deploy_state = std::make_shared<novra::deploy::DeployState>();
    deploy::deploy_state_wire(*deploy_state, parts.app);
    // Questions are asked on the blocking pool; one still open when the loop
    // ends is given up.
    deploy_state->confirm =
        deploy::shell_confirm_dialog(*parts.shell, [accepting = parts.accepting] { return !accepting->load(); });
    parts.state->manage(deploy_state);
  }
};

}  // namespace

SubsystemBuilt make_deploy_subsystem(ProgramParts& parts) { return std::make_unique<DeploySubsystem>(parts); }

}  // namespace novra::app::startup
