#include "src/plugins/chips_startup.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The chips: their folders cleaned and scanned and the plug-in host made at
// build; the host services handed the application handle at start.
class ChipsSubsystem final : public Subsystem {
 public:
  explicit ChipsSubsystem(ProgramParts& parts) : parts_(parts) {
    plugins::ChipsConfig config = plugins::chips_default_config();
    {
      std::lock_guard lock(parts.shared->settings.mutex);
      config.bounds = plugins::backend_bounds(parts.shared->settings.value.settings);
    }
    config.run_blocking = [&tasks = parts.tasks](std::function<void()> work) { tasks.spawn_blocking(std::move(work)); };
    parts.chips = plugins::chips_manage(*parts.state, *parts.app_state, std::move(config), parts.app.http);
    plugins::chips_manage_genie(*parts.state, parts.chips);
    parts.start_overlay = [&chips = parts.chips] { plugins::chips_start_overlay(chips); };
  }
  bool start(shell::Shell& shell) override {
    plugins::chips_setup(parts_.chips, parts_.app, shell);
    return true;
  }
  // However many calls wait, the runtime's shutdown then waits for none.
  void stop() override { parts_.chips.chips->host->stop(); }

 private:
  ProgramParts& parts_;
};

}  // namespace

SubsystemBuilt make_chips_subsystem(ProgramParts& parts) { return std::make_unique<ChipsSubsystem>(parts); }

}  // namespace novra::app::startup
