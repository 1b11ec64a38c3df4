#pragma once
// What the authentication service answers to a token refresh, a code
// verification or a second-step verification, and how it becomes the next
// session. Unknown members are ignored; a repeated member, a missing token,
// a wrong type or a fractional or negative number make the reply unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "novra-cloud/cloud_session.hpp"

namespace novra::cloud {

class CloudContext;

struct AuthUser {
  std::string id;
  std::optional<std::string> email;
};

struct AuthResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> expires_at;
  std::optional<AuthUser> user;
};

[[nodiscard]] core::json::Result<AuthResponse> read_auth_response(core::json::ValueRef v);
// Its tokens are given to `cloud` as secrets for the log as soon as they are read.
[[nodiscard]] core::json::Result<AuthResponse> parse_auth_response(const CloudContext& cloud, std::string body);

// The user comes from the reply, else from `previous`; the expiry from
// expires_at, else now + expires_in, else now + 3600.
[[nodiscard]] std::expected<CloudSession, core::ApiError> cloud_session_from_auth(const AuthResponse& reply, std::uint64_t now,
                                                                    const std::optional<CloudSession>& previous);

// Each token is refreshed at its own moment, 60 to 600 s before it expires,
// so that many clients of one account do not refresh together: the margin is
// 60 + (FNV-1a over the token's UTF-16 code units) mod 541.
std::uint64_t cloud_refresh_margin(std::string_view access);
bool cloud_session_needs_refresh(const CloudSession& session, std::uint64_t now);

}  // namespace novra::cloud
