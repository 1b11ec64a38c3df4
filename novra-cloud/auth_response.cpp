#include "novra-cloud/auth_response.hpp"

#include "novra-cloud/cloud_errors.hpp"
#include "novra-cloud/cloud_context.hpp"

namespace novra::cloud {

namespace json = core::json;

namespace {

json::Result<AuthUser> read_auth_user(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"id", "email"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct AuthUser"));
  auto r = TRY(json::Record::open(v, "AuthUser", kFields));
  AuthUser u;
  u.id = TRY(r.required<std::string>("id"));
  u.email = TRY(r.optional<std::string>("email"));
  return u;
}

}  // namespace

json::Result<AuthResponse> read_auth_response(json::ValueRef v) {
  static constexpr std::string_view kFields[] = {"access_token", "refresh_token", "expires_in", "expires_at", "user"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct AuthResponse"));
  auto r = TRY(json::Record::open(v, "AuthResponse", kFields));
  AuthResponse a;
  a.access_token = TRY(r.required<std::string>("access_token"));
  a.refresh_token = TRY(r.required<std::string>("refresh_token"));
  a.expires_in = TRY(r.optional<std::uint64_t>("expires_in"));
  a.expires_at = TRY(r.optional<std::uint64_t>("expires_at"));
  a.user = TRY(r.optional_with("user", read_auth_user));
  return a;
}

json::Result<AuthResponse> parse_auth_response(const CloudContext& cloud, std::string body) {
  auto reply = TRY(json::read_text(std::move(body), read_auth_response));
  // Secret from the moment they are read, whatever happens to them next.
  cloud.register_secret(reply.access_token);
  cloud.register_secret(reply.refresh_token);
  return reply;
}

std::expected<CloudSession, core::ApiError> cloud_session_from_auth(const AuthResponse& reply, std::uint64_t now,
                                                                    const std::optional<CloudSession>& previous) {
  CloudSession s;
  if (reply.user) {
    s.user_id = reply.user->id;
    s.email = reply.user->email;
  } else if (previous) {
    s.user_id = previous->user_id;
    s.email = previous->email;
  } else {
    return std::unexpected(api_error_internal_msg("cloud: sign-in response had no user"));
  }
  if (reply.expires_at) s.expiry = *reply.expires_at;
  else if (reply.expires_in) s.expiry = now + *reply.expires_in;
  else s.expiry = now + 3600;
  s.access = reply.access_token;
  s.refresh = reply.refresh_token;
  return s;
}

std::uint64_t cloud_refresh_margin(std::string_view access) {
  std::uint32_t h = 2166136261u;
  auto mix = [&](std::uint32_t unit) { h = (h ^ unit) * 16777619u; };
  for (std::size_t i = 0; i < access.size();) {
    auto b = static_cast<unsigned char>(access[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (len == 1 || i + len > access.size()) {
      mix(b < 0x80 ? b : 0xFFFD);  // an invalid byte stands for the replacement character
      ++i;
      continue;
    }
    std::uint32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(access[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      mix(0xD800 + (cp >> 10));
      mix(0xDC00 + (cp & 0x3FF));
    } else {
      mix(cp);
    }
  }
  return 60 + h % 541;
}

bool cloud_session_needs_refresh(const CloudSession& session, std::uint64_t now) {
  return session.expiry <= now + cloud_refresh_margin(session.access);
}

}  // namespace novra::cloud
