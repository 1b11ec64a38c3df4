/*
 * Connects the Substance library to the application: AppSbsServer answers its server questions by
 * forwarding to the cloud, ingest and HTTP helpers. The free functions turn a plugin's target into
 * a local .sbsar source and describe it. An asset target goes through the vault, a server target
 * through the capability gate and a signed-in session. Caches for server entries and descriptions
 * live in one SubstanceState kept in the app's managed state.
 */
#include "src/substance/command_sources.hpp"

#include "novra-core/try.hpp"
#include "novra-substance/describe.hpp"
#include "novra-substance/server_source.hpp"
#include "src/app/chip_gate.hpp"
#include "src/app/http_client.hpp"
#include "novra-ingest/server_files_fetch.hpp"
#include "novra-ingest/transfer_names.hpp"
#include "novra-cloud/file_names.hpp"
#include "src/plugins/notify.hpp"
#include "src/vault/asset_file.hpp"

namespace novra::app::substance {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCapability = "substance";

}  // namespace

// Returns a client derived from the shared one with this timeout.
std::expected<net::HttpClient, core::ApiError> AppSbsServer::http(std::uint64_t seconds) const {
  return http_->timeout(seconds);
}

std::expected<std::string, core::ApiError> AppSbsServer::file_url(const std::string& plugin_id,
                                                                  const std::string& coll,
                                                                  const std::string& file_id) const {
  return cloud::plugin_file_url(session_.baseUrl, plugin_id, coll, file_id);
}

std::expected<fs::path, core::ApiError> AppSbsServer::bundle_to_temp(const std::string& plugin_id,
                                                                     const std::string& coll,
                                                                     const std::string& file_id,
                                                                     std::optional<std::int64_t> version) const {
  // Uses the same client and session as the other server calls; an empty version is passed on as
  // it is.
  return ::novra::ingest::team_server_file_to_temp(*http_, session_, plugin_id, coll, file_id, version);
}

std::expected<void, core::ApiError> AppSbsServer::check_name(std::string_view value, std::string_view label) const {
  return cloud::validate_file_name(value, label);
}

std::string_view AppSbsServer::last_segment(std::string_view path) const { return ingest::last_path_segment(path); }

std::string AppSbsServer::download_name(std::string_view name, std::string_view fallback) const {
  return ingest::sanitize_download_name(name, fallback);
}

std::string AppSbsServer::device_safe_name(std::string_view name) const {
  return cloud::escape_reserved_device_name(name);
}

fs::path AppSbsServer::free_path(const fs::path& folder, std::string_view name) const {
  return ingest::free_path_in_folder(folder, name);
}

// With managed state, calls share one object, so cached entries and descriptions last between
// them. Without it, each call gets a fresh object and nothing is remembered.
std::shared_ptr<SubstanceState> substance_state(AppHandle& app) {
  return app.state ? app.state->get_or_manage<SubstanceState>() : std::make_shared<SubstanceState>();
}

std::expected<AppSbsServer, core::ApiError> sbs_server_session(AppHandle& app) {
  auto state = app.state ? app.state->get<AppState>() : nullptr;
  if (!state) {
    core::ApiError e = core::api_error_invalid_state("not signed in to a team server");
    // Marked retryable because the same call can succeed once the user has signed in.
    e.retryable = true;
    return std::unexpected(std::move(e));
  }
  return AppSbsServer(TRY(plugins::team_server_session(*state)), app.http);
}

std::expected<void, core::ApiError> sbs_target_gate(AppHandle& app, std::string_view plugin_id,
                                                    const SbsTarget& target) {
  TRY(chip_gate(app, plugin_id, kCapability));
  // The session is built only to see whether it can be; its value is dropped. Asset targets need
  // no sign-in.
  if (std::holds_alternative<SbsServerTarget>(target)) TRY(sbs_server_session(app));
  return {};
}

std::expected<fs::path, core::ApiError> resolve_asset_sbsar(AppHandle& app, std::string_view plugin_id,
                                                            std::string_view asset_id) {
  fs::path path = TRY(vault::vault_resolve_asset_file(app, plugin_id, asset_id));
  // The check comes after the vault has resolved the id, since the extension belongs to the file
  // and not to the id. The error names the asset id, not the path on disk.
  if (!sbs_has_sbsar_extension(path))
    return std::unexpected(core::api_error_invalid_argument("asset " + std::string(asset_id) + " is not a .sbsar"));
  return path;
}

std::expected<SbsLocalSource, core::ApiError> sbs_source_resolve(AppHandle& app, std::string_view plugin_id,
                                                                 const SbsTarget& target) {
  if (const auto* asset = std::get_if<SbsAssetTarget>(&target))
    return sbs_asset_source(TRY(resolve_asset_sbsar(app, plugin_id, asset->assetId)));
  // Reached only when the target is not an asset; std::get would throw if it held anything but a
  // server target.
  const auto& server = std::get<SbsServerTarget>(target);
  // The gate comes first, so a plugin it turns down gets that error before any session is looked
  // up or server file requested.
  TRY(chip_gate(app, plugin_id, kCapability));
  const AppSbsServer session = TRY(sbs_server_session(app));
  return sbs_server_versions(session, std::string(plugin_id), server.coll, server.fileId, server.version,
                             substance_state(app)->entries);
}

std::expected<SharedDescription, core::ApiError> sbs_describe_target(AppHandle& app, std::string_view plugin_id,
                                                                    const SbsTarget& target) {
  // The source stays in a local variable because its path is read during the describe call below.
  const SbsLocalSource source = TRY(sbs_source_resolve(app, plugin_id, target));
  // The temporary shared pointer lives until the full expression ends, which keeps the description
  // cache alive during the call even when the app has no managed state.
  return sbsrender_describe(substance_state(app)->descriptions, source.sbsarPath);
}

}  // namespace novra::app::substance
