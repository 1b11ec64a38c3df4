/*
 * Wires the cloud session to the rest of the program: hooks tell the MCP server of session
 * changes, stream tokens become addresses, and realtime events go to the pages. The constructor
 * fills each set of hooks completely before moving it into the service that uses it, and puts the
 * services into the managed state. stop() ends the two parts that keep channels open.
 */
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/stream_server.hpp"
#include "shell/scheme_url.hpp"
#include "novra-log/logging.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "src/cloud/download_commands.hpp"
#include "src/cloud/realtime_commands.hpp"
#include "src/mcp/app_mcp.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// Returns a lookup, not the context, so it can be made before the context is managed. The weak
// pointer avoids a cycle: the state owns the realtime service, which holds this lookup. Once the
// state is gone the lookup gives null.
std::function<std::shared_ptr<cloud::CloudContext>()> cloud_of(const std::shared_ptr<ManagedState>& state) {
  return [weak = std::weak_ptr<ManagedState>(state)] {
    auto managed = weak.lock();
    return managed ? managed->get<cloud::CloudContext>() : nullptr;
  };
}

// The cloud session, its realtime channel and, under the window shell, the
// loopback server of stream addresses; the channels stopped after the loop.
class CloudSubsystem final : public Subsystem {
 public:
  explicit CloudSubsystem(ProgramParts& parts) : parts_(parts) {
    AppHandle* app = &parts.app;
    cloud::CloudHooks hooks = cloud::default_cloud_hooks(parts.app.http);
    hooks.mcp_session_changed = [app] { mcp::mcp_on_cloud_session_changed(*app); };
    hooks.mcp_ensure_running = [app] { mcp::mcp_ensure_running(*app); };
    // WebKitGTK's media player reads HTTP only, so the window shell's stream
    // URLs point at a loopback server; the headless one serves the scheme itself.
    std::string prefix = parts.shell->url_for(shell::kFileScheme, "");
    if (parts.shell->shows_windows()) {
      if (auto started = cloud::StreamServer::start(cloud_of(parts.state))) {
        // Read before the move below, which leaves the pointer in started empty. If the server
        // does not start, prefix keeps the shell's own scheme address.
        prefix = (*started)->url_prefix();
        stream_server_ = std::move(*started);
      } else {
        log::log_event(log::LogLevel::warn, "cloud.files", started.error().message);
      }
    }
    // Plain joining with nothing put between: prefix "p/" and token "abc" give "p/abc". The prefix
    // is copied, so it stays the same for the whole run.
    hooks.stream_url = [prefix](std::string_view token) { return prefix + std::string(token); };
    parts.state->manage(cloud::make_app_cloud_context(parts.app, *parts.credentials, std::move(hooks)));
    cloud::RealtimeEnv rt;
    rt.cloud = cloud_of(parts.state);
    rt.emit = [app](const nlohmann::json& event) {
      if (app->events) app->events->emit("cloud-rt", event.dump());
    };
    rt.info = [](std::string_view line) { log::log_event(log::LogLevel::info, "cloud", line); };
    rt.warn = [](std::string_view line) { log::log_event(log::LogLevel::warn, "cloud", line); };
    rt.address = cloud::realtime_build_address();
    rt.ca_file = cloud::realtime_build_ca_file();
    parts.state->manage(std::make_shared<cloud::RealtimeService>(std::move(rt)));
    auto save = std::make_shared<cloud::SaveFileDialog>();
    save->show = [dialogs = &parts.shell->dialogs()](const std::string& name,
                                                     const std::optional<std::filesystem::path>& start) {
      return dialogs->pick_save_file(name, start);
    };
    parts.state->manage(save);
  }
  void stop() override {
    if (stream_server_) stream_server_->stop();
    // Fetched from the state because this class keeps no pointer to the service; null is passed
    // over.
    if (auto realtime = parts_.state->get<cloud::RealtimeService>()) realtime->stop();
  }

 private:
  ProgramParts& parts_;
  std::unique_ptr<cloud::StreamServer> stream_server_;
};

}  // namespace

SubsystemBuilt make_cloud_subsystem(ProgramParts& parts) { return std::make_unique<CloudSubsystem>(parts); }

}  // namespace novra::app::startup
