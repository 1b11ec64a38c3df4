#include "src/caps/media_commands.hpp"

#include "novra-assets/probe/file.hpp"
#include "novra-core/base64.hpp"
#include "src/app/chip_gate.hpp"
#include "novra-media/media_convert.hpp"
#include "novra-media/media_tools.hpp"
#include "src/caps/tool_clients.hpp"
#include "src/caps/tool_clients.hpp"
#include "novra-media/video_poster.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "src/vault/asset_file.hpp"

namespace novra::app::caps {

using media::default_media_tool_feed;
using media::media_convert;
using media::media_convert_format;
using media::media_convert_link;
using media::media_out_dir;
using media::media_tools_setup;
using media::media_tools_status;
using media::video_poster_png;

namespace {

struct VideoPosterResult {
  std::string pngB64;
};
void write_json(core::json::Writer& w, const VideoPosterResult& r) { w.begin_object().member("pngB64", r.pngB64).end_object(); }

template <typename T>
CommandResult answer(const std::expected<T, core::ApiError>& r) {
  if (!r) return std::unexpected(Failure(r.error()));
  return reply_json(*r);
}

CommandResult probe_media(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  if (auto gate = chip_gate(c.app(), plugin_id, "files:library"); !gate) return std::unexpected(Failure(gate.error()));
  auto path = vault::vault_resolve_asset_file(c.app(), plugin_id, c.get<std::string>("assetId"));
  if (!path) return std::unexpected(Failure(path.error()));
  auto probe = assets::probe::media_probe_file(*path, find_ffprobe);
  if (!probe) return Reply::null();
  return Reply::json_text(assets::probe::media_probe_to_json(*probe));
}

CommandResult media_status(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "media"); !gate)
    return std::unexpected(Failure(gate.error()));
  return reply_json(media_tools_status());
}

CommandResult media_setup(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "media"); !gate)
    return std::unexpected(Failure(gate.error()));
  return answer(media_tools_setup(progress_on(c.get<shell::Channel>("onProgress")), c.opt<bool>("force").value_or(false),
                                  default_media_tool_feed(), media_http_client(c.app().http)));
}

CommandResult convert(CommandCall& c) {
  if (auto gate = chip_gate(c.app(), c.get<std::string>("pluginId"), "media"); !gate)
    return std::unexpected(Failure(gate.error()));
  auto link = media_convert_link(c.get<std::string>("url"));
  if (!link) return std::unexpected(Failure(link.error()));
  const std::string& format = c.get<std::string>("format");
  if (auto ok = media_convert_format(format); !ok) return std::unexpected(Failure(ok.error()));
  auto out = media_out_dir();
  if (!out) return std::unexpected(Failure(out.error()));
  return answer(media_convert(*out, format, *link, progress_on(c.get<shell::Channel>("onProgress"))));
}

CommandResult video_poster(CommandCall& c) {
  const std::string& plugin_id = c.get<std::string>("pluginId");
  if (auto gate = chip_gate(c.app(), plugin_id, "files:library"); !gate) return std::unexpected(Failure(gate.error()));
  auto path = vault::vault_resolve_asset_file(c.app(), plugin_id, c.get<std::string>("assetId"));
  if (!path) return std::unexpected(Failure(path.error()));
  auto png = video_poster_png(*path);
  if (!png) return std::unexpected(Failure(png.error()));
  return reply_json(VideoPosterResult{core::base64_encode(*png)});
}

}  // namespace

void register_media_commands(CommandTable& table) {
  // All run on the blocking pool: they read files and wait for the tools.
  table.add(CommandDef{.name = "caps_files_probe_media",
                       .args = {{"pluginId", ArgKind::text}, {"assetId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = probe_media});
  table.add(CommandDef{.name = "caps_media_status",
                       .args = {{"pluginId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = media_status});
  table.add(CommandDef{.name = "caps_media_setup",
                       .args = {{"pluginId", ArgKind::text}, {"onProgress", ArgKind::channel}, {"force", ArgKind::boolean, true}},
                       .runs = Runs::async_blocking,
                       .body = media_setup});
  table.add(CommandDef{.name = "caps_media_convert",
                       .args = {{"pluginId", ArgKind::text},
                                {"url", ArgKind::text},
                                {"format", ArgKind::text},
                                {"onProgress", ArgKind::channel}},
                       .runs = Runs::async_blocking,
                       .body = convert});
  table.add(CommandDef{.name = "caps_files_extract_video_poster",
                       .args = {{"pluginId", ArgKind::text}, {"assetId", ArgKind::text}},
                       .runs = Runs::async_blocking,
                       .body = video_poster});
}

}  // namespace novra::app::caps
