#include "novra-plugins/sideload.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/try.hpp"
#include "novra-net/http_status.hpp"

namespace novra::plugins {

namespace json = core::json;
using core::api_error_permission_denied;

namespace {

core::ApiError denied(std::string text) { return api_error_permission_denied(text); }

json::Result<PackageManifestHead> read_head(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"schemaVersion", "id", "version", "entry"};
  static constexpr std::string_view kEntry[] = {"ui"};
  auto r = TRY(json::Record::open(v, "StagedManifest", kFields));
  PackageManifestHead m;
  m.schemaVersion = TRY(r.required<std::uint32_t>("schemaVersion"));
  m.id = TRY(r.required<std::string>("id"));
  m.version = TRY(r.required<std::string>("version"));
  TRY(r.required_with("entry", [](json::ValueRef e) -> json::Result<std::string> {
    auto er = TRY(json::Record::open(e, "StagedEntry", kEntry));
    return er.required<std::string>("ui");
  }));
  return m;
}

}  // namespace

std::expected<void, core::ApiError> sideload_permission_check(const net::HttpClients& http, std::string_view server_url, std::string_view token) {
  auto client = TRY(http.timeout(15));
  net::HttpRequest request;
  request.url = core::trim_trailing_slashes(server_url) + "/v1/me/can-sideload";
  request.headers = {{"Authorization", "Bearer " + std::string(token)}};
  auto response = client.send(request);
  if (!response) return std::unexpected(denied("could not verify sideload permission with the server: " + response.error().message));
  if (response->status < 200 || response->status > 299)
    return std::unexpected(denied("could not verify sideload permission: HTTP " + net::http_status_text(response->status)));
  auto reply = json::read_text(response->body, json::Reader<nlohmann::json>::read);
  if (!reply) return std::unexpected(denied("malformed can-sideload reply: " + reply.error().text()));
  const auto it = reply->is_object() ? reply->find("canSideload") : reply->end();
  if (!reply->is_object() || it == reply->end() || !it->is_boolean() || !it->get<bool>())
    return std::unexpected(denied(
        "sideloading local chips is not enabled for this account (ask an admin: Studio Admin > Plugins > Sideloading)"));
  return {};
}

std::expected<PackageManifestHead, InstallError> read_package_head(std::span<const std::uint8_t> package) {
  auto text = TRY(read_package_manifest(package));
  auto head = json::read_text(std::move(text), read_head);
  if (!head) return std::unexpected(InstallError::invalid("manifest.json invalid: " + head.error().text()));
  if (head->schemaVersion != 1)
    return std::unexpected(InstallError::invalid(fmt::format("unsupported schemaVersion {}", head->schemaVersion)));
  return *head;
}

}  // namespace novra::plugins
