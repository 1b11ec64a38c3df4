#include "src/startup/subsystem_list.hpp"

#include "novra-core/try.hpp"
#include "src/startup/subsystems.hpp"

namespace novra::app::startup {
namespace {

using Maker = SubsystemBuilt (*)(ProgramParts&);

// Built and started top to bottom, stopped and destroyed bottom to top.
constexpr Maker kSubsystems[] = {
    // Chip folders cleaned and scanned and the plug-in host made before the
    // shell exists; the host services get the handle first of all at start.
    make_chips_subsystem,
    make_device_subsystem,
    // The shell and the application handle everything below keeps; its
    // windows and setup step start before the VPN's status reaches them, and
    // it is destroyed after every subsystem that posts to it.
    make_shell_subsystem,
    // Before the cloud: restoring a session tells the MCP server.
    make_mcp_subsystem,
    make_cloud_subsystem,
    make_deploy_subsystem,
    // Stopped after the updater's threads, whose downloads it routes.
    make_net_subsystem,
    make_updates_subsystem,
    // The schedules' hook on a chip's removal runs before the web commands'.
    make_caps_subsystem,
    make_vault_subsystem,
    make_knowledge_subsystem,
    // Last: the table is registered from every services above, and the
    // command channel is the first thing closed.
    make_pages_subsystem,
};

}  // namespace

std::expected<void, AppError> SubsystemList::build(ProgramParts& parts) {
  for (Maker make : kSubsystems) list_.push_back(TRY(make(parts)));
  return {};
}

void SubsystemList::register_commands() {
  CommandServices services;
  for (auto& subsystem : list_) subsystem->register_commands(services);
}

void SubsystemList::start(shell::Shell& shell) {
  for (auto& subsystem : list_) {
    if (!subsystem->start(shell)) return;
  }
}

void SubsystemList::stop() {
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) (*it)->stop();
}

void SubsystemList::destroy() {
  while (!list_.empty()) list_.pop_back();
}

}  // namespace novra::app::startup
