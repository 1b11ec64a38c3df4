#pragma once
// What the studio tools read from the team server: a JSON document by path
// with the session's bearer token, the check that a catalog was saved by a
// studio admin, and the names catalogs may use.
#include <expected>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-core/server_session.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::media {

// The chip-data document of the toolbox chip that holds a catalog.
std::string toolbox_catalog_path(std::string_view id);

// GET <server><path>. Texts name the path: "team server (<path>): ...".
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> team_server_get_json(const net::HttpClients& http, const core::ServerSession& session,
                                                                               std::string_view path);

// The directory member the owner names (by id first, then by e-mail, both
// trimmed and lower-cased) has isAdmin true.
bool owner_is_studio_admin(std::string_view owner, const nlohmann::json& directory);

// 2 to 40 bytes of a-z, 0-9 and "-", not starting with "-".
bool catalog_slug_is_valid(std::string_view name);

// A catalog entry's field as text: missing or not a string reads as "".
std::string catalog_text(const nlohmann::json& entry, std::string_view field);
// The catalog's entries: anything but an array is an empty list.
const nlohmann::json& catalog_entries(const nlohmann::json& catalog);

// A file or path segment name of a catalog: starts with an ASCII letter or
// digit, holds no "..", and only letters, digits, blanks and ( ) + - . _.
bool catalog_name_chars(std::string_view name);

// The name between single quotes, as the refusals quote it.
std::string quoted_name(std::string_view name);

// The entry named `name` (compared exactly) of a studio list saved by an
// admin: `list` is "scripts" or "tools", `refusing` how a list of someone
// else is refused ("run from it", "install from it").
[[nodiscard]] std::expected<nlohmann::json, core::ApiError> studio_list_entry(const net::HttpClients& http, const core::ServerSession& session,
                                                                            std::string_view catalog_id, std::string_view name,
                                                                            std::string_view list, std::string_view refusing);

// 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view text);

}  // namespace novra::media
