#pragma once
// The program's side of the Substance sources: the gate and the team-server
// session a command needs, a vault asset found for a chip, the team server
// as the engines see it, and the state kept while the program runs.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-substance/cook_request.hpp"
#include "novra-substance/describe_cache.hpp"
#include "novra-substance/server_files.hpp"
#include "novra-substance/sources.hpp"
#include "novra-substance/substance_state.hpp"
#include "src/app/app_handle.hpp"
#include "src/app/app_state.hpp"

namespace novra::app::substance {

using namespace novra::substance;

// The team server of a signed-in session, through the program's HTTP
// clients and the cloud side's file rules.
class AppSbsServer final : public SbsServer {
 public:
  AppSbsServer(ServerSession session, std::shared_ptr<const HttpClients> http)
      : session_(std::move(session)), http_(std::move(http)) {}
  [[nodiscard]] const std::string& token() const override { return session_.token; }
  [[nodiscard]] std::expected<net::HttpClient, core::ApiError> http(std::uint64_t seconds) const override;
  [[nodiscard]] std::expected<std::string, core::ApiError> file_url(const std::string& plugin_id,
                                                                    const std::string& coll,
                                                                    const std::string& file_id) const override;
  [[nodiscard]] std::expected<std::filesystem::path, core::ApiError> bundle_to_temp(
      const std::string& plugin_id, const std::string& coll, const std::string& file_id,
      std::optional<std::int64_t> version) const override;
  [[nodiscard]] std::expected<void, core::ApiError> check_name(std::string_view value,
                                                               std::string_view label) const override;
  [[nodiscard]] std::string_view last_segment(std::string_view path) const override;
  [[nodiscard]] std::string download_name(std::string_view name, std::string_view fallback) const override;
  [[nodiscard]] std::string device_safe_name(std::string_view name) const override;
  [[nodiscard]] std::filesystem::path free_path(const std::filesystem::path& folder,
                                                std::string_view name) const override;

 private:
  ServerSession session_;
  std::shared_ptr<const HttpClients> http_;
};

// The managed state, or a fresh one when the handle has no state.
std::shared_ptr<SubstanceState> substance_state(AppHandle& app);

// The team-server session, or invalidState "not signed in to a team server"
// (retryable).
[[nodiscard]] std::expected<AppSbsServer, core::ApiError> sbs_server_session(AppHandle& app);

// The capability check for a target: "substance", and for a team-server
// target a team-server session too.
[[nodiscard]] std::expected<void, core::ApiError> sbs_target_gate(AppHandle& app, std::string_view plugin_id,
                                                                  const SbsTarget& target);

[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> resolve_asset_sbsar(AppHandle& app,
                                                                                     std::string_view plugin_id,
                                                                                     std::string_view asset_id);
[[nodiscard]] std::expected<SbsLocalSource, core::ApiError> sbs_source_resolve(AppHandle& app,
                                                                               std::string_view plugin_id,
                                                                               const SbsTarget& target);
[[nodiscard]] std::expected<SharedDescription, core::ApiError> sbs_describe_target(AppHandle& app,
                                                                                  std::string_view plugin_id,
                                                                                  const SbsTarget& target);

}  // namespace novra::app::substance
