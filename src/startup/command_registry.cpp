#include "src/startup/command_registry.hpp"

#include <cassert>

#include "platform/credential_store.hpp"
#include "src/caps/ingest_commands.hpp"
#include "src/caps/localfs_commands.hpp"
#include "src/caps/media_commands.hpp"
#include "src/caps/schedule_commands.hpp"
#include "src/caps/server_files_commands.hpp"
#include "src/caps/tools_commands.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "src/cloud/download_commands.hpp"
#include "src/cloud/realtime_commands.hpp"
#include "src/cloud/upload_commands.hpp"
#include "src/command/app_commands.hpp"
#include "src/command/command_types.hpp"
#include "src/deploy/deploy_commands.hpp"
#include "src/knowledge/knowledge_commands.hpp"
#include "src/mcp/mcp_commands.hpp"
#include "src/net/net_commands.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/updates/update_commands.hpp"
#include "src/updates/wipe_commands.hpp"
#include "src/vault/vault_commands.hpp"

namespace novra::app::startup {

// Takes the services by value and moves caps, web and substance each into one module, so none of
// these may be read again after its own registration. The schedules are only borrowed: the
// registry must be set, since it is dereferenced here, and must outlive the table.
webint::WebintHooks register_program_commands(CommandTable& table, CommandServices services) {
  assert(services.schedules && "start-up hands every service over");
  register_app_commands(table);
  plugins::register_plugin_commands(table);
  updates::register_update_commands(table);
  updates::register_wipe_commands(table);
  deploy::register_deploy_commands(table);
  net::register_net_commands(table);
  cloud::register_cloud_upload_commands(table);
  cloud::register_cloud_download_commands(table);
  mcp::register_mcp_commands(table);
  cloud::register_cloud_commands(table);
  cloud::register_cloud_realtime_commands(table);
  caps::register_caps_commands(table, std::move(services.caps));
  caps::register_schedule_commands(table, *services.schedules);
  webint::WebintHooks hooks = webint::register_webint_commands(table, std::move(services.web));
  caps::register_server_files_commands(table);
  caps::register_localfs_commands(table);
  caps::register_media_commands(table);
  caps::register_tools_commands(table);
  caps::register_ingest_commands(table);
  vault::register_artist_vault_commands(table);
  substance::register_substance_commands(table, std::move(services.substance));
  knowledge::register_knowledge_commands(table);
  return hooks;
}

StandInCommands::StandInCommands() {
  // One credential store, as start-up shares the desktop keyring.
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  CommandServices services;
  services.caps.credentials = credentials;
  // Points at this object's own member, one reason the class cannot be copied. The members are
  // built before this body runs, app_ ahead of the table_ that refers to it.
  services.schedules = &schedules_;
  services.web.credentials = credentials;
  (void)register_program_commands(table_, std::move(services));
}

// The temporary lives until the end of the full expression, so the table reference stays valid
// while the text is made.
std::string program_command_types() { return command_types_module(StandInCommands().table()); }

}  // namespace novra::app::startup
