#include "novra-media/team_server_json.hpp"

#include <cctype>

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/json_document.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/text.hpp"
#include "novra-core/unicode_text.hpp"
#include "novra-net/http_clients.hpp"
#include "novra-net/http_status.hpp"
#include "novra-core/try.hpp"

namespace novra::media {
namespace {

constexpr std::uint64_t kCatalogTimeoutSeconds = 30;

std::string folded(std::string_view s) { return core::unicode_lower(core::unicode_trim(s)); }

}  // namespace

std::string toolbox_catalog_path(std::string_view id) { return fmt::format("/v1/plugin-data/toolbox/config/{}", id); }

std::expected<nlohmann::json, core::ApiError> team_server_get_json(const net::HttpClients& http, const core::ServerSession& session, std::string_view path) {
  auto client = TRY(http.timeout(kCatalogTimeoutSeconds));
  net::HttpRequest request;
  request.url = core::trim_trailing_slashes(session.baseUrl) + std::string(path);
  request.headers.push_back({"Authorization", "Bearer " + session.token});
  auto reply = client.send(request);
  if (!reply) return std::unexpected(core::api_error_internal(fmt::format("team server ({}): {}", path, reply.error().message)));
  if (reply->status == 404)
    return std::unexpected(core::api_error_not_found(
        fmt::format("team server ({}): not found \xE2\x80\x94 nothing has been added yet", path), std::nullopt));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(core::api_error_internal(
        fmt::format("team server ({}): HTTP {}", path, net::http_status_text(reply->status))));
  auto doc = core::json::parse(std::move(reply->body));
  if (!doc) return std::unexpected(core::api_error_internal(fmt::format("team server ({}): bad JSON: {}", path, doc.error().text())));
  auto value = core::json::read_free_value(doc->root());
  if (!value) return std::unexpected(core::api_error_internal(fmt::format("team server ({}): bad JSON: {}", path, value.error().text())));
  return std::move(*value);
}

bool owner_is_studio_admin(std::string_view owner, const nlohmann::json& directory) {
  const std::string who = folded(owner);
  if (who.empty() || !directory.is_array()) return false;
  auto matches = [&](const nlohmann::json& member, const char* field) {
    if (!member.is_object()) return false;
    auto it = member.find(field);
    return it != member.end() && it->is_string() && folded(it->get_ref<const std::string&>()) == who;
  };
  const nlohmann::json* found = nullptr;
  for (const auto& m : directory)
    if (matches(m, "id")) {
      found = &m;
      break;
    }
  if (!found)
    for (const auto& m : directory)
      if (matches(m, "email")) {
        found = &m;
        break;
      }
  if (!found) return false;
  auto admin = found->find("isAdmin");
  return admin != found->end() && admin->is_boolean() && admin->get<bool>();
}

bool catalog_slug_is_valid(std::string_view name) {
  if (name.size() < 2 || name.size() > 40 || name.front() == '-') return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::string catalog_text(const nlohmann::json& entry, std::string_view field) {
  if (!entry.is_object()) return {};
  auto it = entry.find(field);
  if (it == entry.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const nlohmann::json& catalog_entries(const nlohmann::json& catalog) {
  static const nlohmann::json kNone = nlohmann::json::array();
  if (!catalog.is_object()) return kNone;
  auto body = catalog.find("body");
  if (body == catalog.end() || !body->is_object()) return kNone;
  auto entries = body->find("entries");
  if (entries == body->end() || !entries->is_array()) return kNone;
  return *entries;
}

bool catalog_name_chars(std::string_view s) {
  if (s.empty() || !std::isalnum(static_cast<unsigned char>(s.front())) || s.find("..") != std::string_view::npos) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(" ()+-._").find(c) == std::string_view::npos)
      return false;
  return true;
}

std::string quoted_name(std::string_view name) { return "'" + std::string(name) + "'"; }

std::expected<nlohmann::json, core::ApiError> studio_list_entry(const net::HttpClients& http, const core::ServerSession& session, std::string_view catalog_id,
                                                                std::string_view name, std::string_view list,
                                                                std::string_view refusing) {
  auto catalog = TRY(team_server_get_json(http, session, toolbox_catalog_path(catalog_id)));
  auto directory = TRY(team_server_get_json(http, session, "/v1/directory"));
  if (!owner_is_studio_admin(catalog_text(catalog, "owner"), directory))
    return std::unexpected(core::api_error_permission_denied(
        fmt::format("the {} list is not owned by a studio admin \xE2\x80\x94 refusing to {}", list, refusing)));
  for (const auto& e : catalog_entries(catalog))
    if (catalog_text(e, "name") == name) return e;
  return std::unexpected(
      core::api_error_not_found(fmt::format("{} is not in the studio {} list", quoted_name(name), list), std::nullopt));
}

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace novra::media
