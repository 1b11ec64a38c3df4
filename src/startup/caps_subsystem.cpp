/*
 * Builds the timers and ingest services into the managed state, then lends the command table what
 * its capability commands need. The constructor makes the schedule registry and hooks it to chip
 * removal; register_commands later fills the service slots from the shared program parts. It
 * writes into the chips' state, so that state must have been built before.
 */
#include "novra-assets/probe/file.hpp"
#include "novra-assets/probe/record.hpp"
#include "novra-ingest/worker.hpp"
#include "src/caps/schedule_fire.hpp"
#include "src/caps/tool_clients.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The chips' capabilities: secrets, the message bus, chip timers on the
// program's runtime and the media probe of ingests.
class CapsSubsystem final : public Subsystem {
 public:
  explicit CapsSubsystem(ProgramParts& parts)
      : parts_(parts),
        schedules_(std::make_shared<caps::ScheduleRegistry>(
            caps::schedule_env(&parts.app, parts.runtime, ::novra::caps::schedule::system_wall_clock()))) {
    parts.state->manage(schedules_);
    // A weak pointer, so this callback does not keep the registry alive; once the registry is
    // gone, a removed chip is passed over.
    parts.chips.chips->on_chip_removed = [weak = std::weak_ptr<caps::ScheduleRegistry>(schedules_)](const std::string& id) {
      if (auto registry = weak.lock()) registry->remove_chip(id);
    };
    parts.state->manage(std::make_shared<ingest::IngestRegistry>(
        [](std::string_view message) { log::log_event(log::LogLevel::warn, ingest::kIngestLogTarget, message); }));
    parts.state->manage(std::make_shared<ingest::IngestHooks>([](const std::filesystem::path& file) -> std::optional<std::string> {
      // A file that yields no record gives nullopt, so the hook's caller sees "nothing known" and
      // not an empty JSON text.
      auto record = assets::probe::media_probe_file(file, caps::find_ffprobe);
      if (!record) return std::nullopt;
      return assets::probe::media_probe_to_json(*record);
    }));
  }
  void register_commands(CommandServices& services) override {
    caps::CapsServices& caps = services.caps;
    caps.credentials = parts_.credentials;
    caps.remember_secret = [&redactions = parts_.log.redactions()](std::string_view value) { redactions.add(value); };
    caps.deliver_bus_event = [app = &parts_.app, chips_state = parts_.chips.chips](std::string_view to,
                                                                                 const ::novra::caps::BusMessage& m) {
      plugins::emit_plugin_event(*app, *chips_state, to, ::novra::caps::bus_page_event(m));
    };
    caps.unload_chip = [host = parts_.app_state->plugin_host](std::string_view id) {
      if (host) host->unload(id);
    };
    // A raw pointer lent to the table: schedules_ keeps the registry alive for as long as this
    // subsystem exists, and the commands are registered against that same object.
    services.schedules = schedules_.get();
  }

 private:
  ProgramParts& parts_;
  std::shared_ptr<caps::ScheduleRegistry> schedules_;
};

}  // namespace

SubsystemBuilt make_caps_subsystem(ProgramParts& parts) { return std::make_unique<CapsSubsystem>(parts); }

}  // namespace novra::app::startup
