#include "src/caps/media_commands.hpp"

#include "src/vault/asset_file.hpp"
#include "novra-assets/probe/file.hpp"
#include "src/app/chip_gate.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/caps/tool_installers.hpp"

namespace novra::app::caps {
namespace {

CommandResult probe_media(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  if (auto gate = chip_gate(c.app(), plugin_id, "files:library"); !gate) return std::unexpected(Failure(gate.error()));
  auto path = vault::vault_resolve_asset_file(c.app(), plugin_id, c.get<std::string>("assetId"));
  if (!path) return std::unexpected(Failure(path.error()));
  auto probe = assets::probe::media_probe_file(*path, find_ffprobe);
  if (!probe) return Reply::null();
  return Reply::json_text(assets::probe::media_probe_to_json(*probe));
}

}  // namespace

void register_media_commands(CommandTable& table) {
  // Runs on the blocking pool: the probe reads files and may wait for ffprobe.
  table.add(CommandDef{.name = "caps_files_probe_media",
                       .args = {{"pluginId", ArgKind::text}, {"assetId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = probe_media});
}

}  // namespace novra::app::caps
