#include "src/caps/ingest_asset_upload.hpp"

#include <exception>
#include <system_error>

#include "novra-core/text.hpp"
#include "novra-core/try.hpp"
#include "src/app/app_state.hpp"
#include "src/app/http_client.hpp"
#include "src/vault/asset_file.hpp"
#include "novra-core/base64.hpp"
#include "novra-ingest/cloud_chip_files.hpp"
#include "novra-ingest/team_server_upload.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/file_names.hpp"
#include "src/command/command_call.hpp"
#include "src/command/command_table.hpp"
#include "novra-log/logging.hpp"

namespace novra::app::caps {

using ingest::cloud_plugin_file_to_temp;
using ingest::cloud_plugin_file_upload;
using ingest::CloudPluginFileKey;
namespace {

namespace json = core::json;
using core::ApiError;
using core::ApiErrorCode;

ApiError invalid(std::string_view message) { return core::api_error_invalid_argument(message); }

json::Result<UploadExtra> read_extra(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "dataB64"};
  json::Record r = TRY(json::Record::open(v, "UploadExtra", kFields));
  UploadExtra e;
  e.name = TRY(r.required<std::string>("name"));
  e.dataB64 = TRY(r.required<std::string>("dataB64"));
  return e;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::expected<nlohmann::json, ApiError> upload_job(const ServerAssetUpload& job) {
  try {
    return server_asset_upload(job);
  } catch (const std::exception& e) {
    return std::unexpected(core::api_error_internal(e.what()));
  } catch (...) {
    return std::unexpected(core::api_error_internal("the upload job ended abnormally"));
  }
}

CommandResult upload_asset(CommandCall& c) {
  std::shared_ptr<AppState> state = c.app().state ? c.app().state->get<AppState>() : nullptr;
  if (!state) return std::unexpected(Failure(core::api_error_internal("application state is not managed")));
  auto result = [&]() -> std::expected<nlohmann::json, ApiError> {
    const std::string& plugin_id = c.get<std::string>("pluginId");
    const std::string& asset_id = c.get<std::string>("assetId");
    const std::string& collection = c.get<std::string>("coll");
    const std::string& file_id = c.get<std::string>("fileId");
    const UploadAssetOpts& opts = c.get<UploadAssetOpts>("opts");
    IngestTarget target = TRY(server_files_target(c.app(), *state, plugin_id, c.opt<std::string>("cloudOrg")));
    TRY(cloud::validate_file_name(collection, "collection"));
    TRY(cloud::validate_file_name(file_id, "fileId"));
    bool team = false;
    const std::string acl(core::unicode_trim(opts.acl.value_or("")));
    if (acl == "team") team = true;
    else if (!acl.empty() && acl != "private")
      return std::unexpected(invalid(fmt::format("unsupported acl '{}' (team | private)", acl)));
    std::filesystem::path asset = TRY(vault::vault_resolve_asset_file(c.app(), plugin_id, asset_id));
    std::vector<BundleMember> members;
    for (const UploadExtra& extra : opts.extra) {
      std::string name = TRY(normalize_extra_member_name(extra.name));
      auto data = core::base64_decode(extra.dataB64);
      if (!data) return std::unexpected(invalid(fmt::format("extra '{}': bad base64: {}", extra.name, data.error().text)));
      members.push_back(BundleMember{std::move(name), std::move(*data)});
    }
    ServerAssetUpload job{std::move(target), c.app(),   std::move(asset), std::move(members), plugin_id,
                          collection,        file_id,   opts.name,        opts.note.value_or(""), team};
    return upload_job(job);
  }();
  if (!result) return std::unexpected(Failure(result.error()));
  return reply_json(*result);
}

}  // namespace

json::Result<UploadAssetOpts> read_upload_asset_opts(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"name", "note", "extra", "acl"};
  json::Record r = TRY(json::Record::open(v, "UploadAssetOpts", kFields));
  UploadAssetOpts o;
  o.name = TRY(r.required<std::string>("name"));
  o.note = TRY(r.optional<std::string>("note"));
  auto extra = TRY(r.optional_with("extra", [](json::ValueRef list) { return json::read_list(list, read_extra); }));
  if (extra) o.extra = std::move(*extra);
  o.acl = TRY(r.optional<std::string>("acl"));
  return o;
}

std::expected<std::string, ApiError> normalize_extra_member_name(std::string_view name) {
  std::string text(core::unicode_trim(name));
  for (char& ch : text)
    if (ch == '\\') ch = '/';
  if (text.starts_with('/')) return std::unexpected(invalid("invalid extra member name (absolute)"));
  std::string out;
  std::string_view rest = text;
  bool any = false;
  while (true) {
    const std::size_t cut = rest.find('/');
    std::string_view segment = rest.substr(0, cut);
    if (!segment.empty() && segment != ".") {
      if (segment == ".." || segment.find(':') != std::string_view::npos || has_control(segment))
        return std::unexpected(invalid("invalid extra member name"));
      if (any) out.push_back('/');
      out.append(segment);
      any = true;
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 1);
  }
  if (!any) return std::unexpected(invalid("invalid extra member name"));
  return out;
}

std::expected<nlohmann::json, ApiError> server_asset_upload(const ServerAssetUpload& job) {
  std::filesystem::path bundle = TRY(server_file_bundle(job.asset_path, job.members));
  std::expected<nlohmann::json, ApiError> result;
  const TeamServerSession* session = target_session(job.target);
  if (const auto* cloud_target = std::get_if<CloudTarget>(&job.target)) {
    std::shared_ptr<cloud::CloudContext> cloud_context =
        job.app.state ? job.app.state->get<cloud::CloudContext>() : nullptr;
    if (!cloud_context) {
      result = std::unexpected(core::api_error_internal("the cloud client is not available"));
    } else {
      CloudPluginFileKey key{cloud_target->company_id, job.plugin_id, job.collection, job.file_id};
      result = cloud_plugin_file_upload(*cloud_context, key, job.name, job.note, bundle, job.team);
    }
  } else {
    result = ingest::server_file_upload(timed_clients(job.app), {session->baseUrl, session->token}, job.plugin_id, job.collection, job.file_id, job.name, job.note, bundle);
  }
  std::error_code ec;
  std::filesystem::remove(bundle, ec);
  if (result && session && job.team) {
    if (auto acl = ingest::server_file_set_team_acl(timed_clients(job.app), {session->baseUrl, session->token}, job.plugin_id, job.collection, job.file_id); !acl)
      log::log_event(log::LogLevel::warn, "caps.files",
                fmt::format("upload {}: team acl not applied: {}", job.file_id, acl.error().message));
  }
  return result;
}

void register_asset_upload_command(CommandTable& table) {
  table.add(CommandDef{.name = "caps_files_upload_asset_to_server",
                       .args = {{"pluginId", ArgKind::text},
                                {"assetId", ArgKind::text},
                                {"coll", ArgKind::text},
                                {"fileId", ArgKind::text},
                                {"opts", ArgKind::object, false, decode_with(read_upload_asset_opts)},
                                {"cloudOrg", ArgKind::text, true}},
                       .runs = Runs::async_blocking,
                       .body = upload_asset});
}

}  // namespace novra::app::caps
