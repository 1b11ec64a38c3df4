#include "novra-log/logging.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "src/updates/app_control.hpp"
#include "src/updates/shell_web_views.hpp"
#include "src/updates/update_state.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

std::shared_ptr<updates::AppControl> make_control(ProgramParts& parts) {
  const ui::AppContext& context = parts.context;
  auto control = std::make_shared<updates::AppControl>();
  control->identifier = context.config.identifier;
  control->version = context.config.version;
  if (auto updater = context.plugin_config("updater")) {
    if (updater->contains("pubkey") && (*updater)["pubkey"].is_string())
      control->update_pubkey = (*updater)["pubkey"].get<std::string>();
    // Without "caFile" the updater trusts the system's store.
    if (updater->contains("caFile") && (*updater)["caFile"].is_string())
      control->update_ca_file = (*updater)["caFile"].get<std::string>();
  }
  control->program = parts.program;
  control->args = parts.args;
  control->credentials = parts.credentials;
  control->exit = [s = parts.shell.get()](int code) { s->exit(code); };
  // Pages of the headless shell live in an outside browser: it has no web
  // views of its own to clear.
  if (parts.shell->shows_windows()) control->web_views = updates::shell_web_views(*parts.shell);
  // The control lives in the managed state: a weak reference keeps the two
  // from holding each other past shutdown.
  control->cloud_sign_out = [weak = std::weak_ptr<ManagedState>(parts.state)] {
    auto managed = weak.lock();
    if (!managed) return;
    if (auto cloud = managed->get<cloud::CloudContext>())
      if (auto out = cloud::cloud_sign_out_blocking(*cloud); !out)
        log::log_event(log::LogLevel::warn, "app_lib::wipe", "cloud sign-out: " + out.error().message);
  };
  return control;
}

// Updates, restarts and the wipe: the control their commands act through,
// whose threads are joined after the loop and whose web views go before the
// shell does.
class UpdatesSubsystem final : public Subsystem {
 public:
  explicit UpdatesSubsystem(ProgramParts& parts) : control_(make_control(parts)) {
    parts.state->manage(control_);
    parts.state->manage(std::make_shared<updates::PendingUpdate>());
    parts.state->manage(std::make_shared<updates::PickedBuilds>());
  }
  ~UpdatesSubsystem() override { control_->web_views = {}; }
  void stop() override { control_->stop_threads(); }

 private:
  std::shared_ptr<updates::AppControl> control_;
};

}  // namespace

SubsystemBuilt make_updates_subsystem(ProgramParts& parts) { return std::make_unique<UpdatesSubsystem>(parts); }

}  // namespace novra::app::startup
