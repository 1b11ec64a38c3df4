#pragma once
// A chip's request to the studio wiki, sent through the team server under
// "<server>/v1/bookstack/" with the team-server session's bearer token.
//   BookstackRequest: {"method"?, "path", "body"?}
// The path must stay below /v1/bookstack/ however the server reads it: it
// is refused when it, or its percent-decoded form, holds "..", "//", "://",
// a "." or ".." segment, a leading "/" or a backslash, or when it encodes a
// "/" or "\" (%2F, %5C); the URL finally built must still have its path
// under /v1/bookstack/.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "novra-core/api_error.hpp"
#include "novra-webint/team_session.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

struct BookstackRequest {
  std::optional<std::string> method;
  std::string path;
  std::optional<nlohmann::json> body;
};

struct BookstackReply {
  std::uint16_t status = 0;
  nlohmann::json body;  // null for an empty or non-JSON body
};

[[nodiscard]] std::expected<BookstackRequest, WebintError> bookstack_request_from(const nlohmann::json& value);
bool bookstack_path_allowed(std::string_view path);
// The method in upper case, when it is GET, POST, PUT or DELETE.
[[nodiscard]] std::expected<std::string, core::ApiError> bookstack_method(const BookstackRequest& request);

[[nodiscard]] std::expected<BookstackReply, core::ApiError> bookstack_request_run(const HttpClient& client, const TeamSession& session,
                                                                    const BookstackRequest& request);
std::string bookstack_reply_json(const BookstackReply& reply);

}  // namespace novra::webint
