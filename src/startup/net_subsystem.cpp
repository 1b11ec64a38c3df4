#include "src/net/net_host.hpp"
#include "src/net/net_setup.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

// The studio VPN: its gateway started at build when configured, its status
// and network watch at start, everything stopped and joined after the loop.
class NetSubsystem final : public Subsystem {
 public:
  explicit NetSubsystem(ProgramParts& parts) {
    std::optional<std::string> server_url;
    {
      std::lock_guard lock(parts.shared->settings.mutex);
      server_url = parts.shared->settings.value.settings.serverUrl;
    }
    host_ = net::net_host_create(parts.credentials,
                                 {.server_url = std::move(server_url), .helper_path = net::tunnel_helper_path(), .http = parts.app.http});
    parts.state->manage(host_);
    parts.chips.chips->on_team_server_address = [app = &parts.app](const std::string& address) {
      if (auto host = app->state->get<net::NetHost>()) net::net_on_server_url_changed(*host, address);
    };
  }
  bool start(shell::Shell& shell) override {
    net::net_setup(*host_, shell, [&shell](std::optional<std::string> url) { shell.set_network_proxy(std::move(url)); });
    return true;
  }
  void stop() override { host_->stop(); }

 private:
  std::shared_ptr<net::NetHost> host_;
};

}  // namespace

SubsystemBuilt make_net_subsystem(ProgramParts& parts) { return std::make_unique<NetSubsystem>(parts); }

}  // namespace novra::app::startup
