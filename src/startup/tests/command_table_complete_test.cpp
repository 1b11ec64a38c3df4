// The command table that start-up installs, registration by registration,
// against the rows of the interface's wire contract: every row registered,
// nothing registered that is not a row, and each with the row's arguments,
// state and way of running.
#include <gtest/gtest.h>

#include <memory>

#include "platform/credential_store.hpp"
#include "src/caps/caps_commands.hpp"
#include "src/caps/ingest_commands.hpp"
#include "src/caps/localfs_commands.hpp"
#include "src/caps/media_commands.hpp"
#include "src/caps/schedule_commands.hpp"
#include "src/caps/schedule_registry.hpp"
#include "src/caps/server_files_commands.hpp"
#include "src/caps/tools_commands.hpp"
#include "src/cloud/cloud_commands.hpp"
#include "src/cloud/download_to_file.hpp"
#include "src/cloud/realtime_commands.hpp"
#include "src/cloud/upload_commands.hpp"
#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/deploy/deploy_commands.hpp"
#include "src/knowledge/knowledge_commands.hpp"
#include "src/mcp/mcp_commands.hpp"
#include "src/net/net_commands.hpp"
#include "src/plugins/plugin_commands.hpp"
#include "src/substance/substance_commands.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/updates/update_commands.hpp"
#include "src/updates/wipe_commands.hpp"
#include "src/vault/vault_commands.hpp"
#include "src/webint/webint_commands.hpp"

namespace novra::app {
namespace {

TEST(CommandRows, TheTableIsComplete) {
  AppHandle app;
  CommandTable table(app);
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
  // One credential store, as start-up shares the desktop keyring.
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  caps::register_caps_commands(table, caps::CapsServices{.credentials = credentials});
  caps::ScheduleRegistry schedules(caps::ScheduleEnv{});
  caps::register_schedule_commands(table, schedules);
  webint::WebintServices web;
  web.credentials = credentials;
  (void)webint::register_webint_commands(table, std::move(web));
  caps::register_server_files_commands(table);
  caps::register_localfs_commands(table);
  caps::register_media_commands(table);
  caps::register_tools_commands(table);
  caps::register_ingest_commands(table);
  vault::register_artist_vault_commands(table);
  substance::register_substance_commands(table, {});
  knowledge::register_knowledge_commands(table);
  testing::expect_table_matches_rows(table, /*complete=*/true);
}

}  // namespace
}  // namespace novra::app
