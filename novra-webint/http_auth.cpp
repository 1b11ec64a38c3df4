/*
 * Works out the value of a request's credential header, from an OAuth grant or from a stored
 * secret; the caller picks the header's name.
 */
#include "novra-webint/http_auth.hpp"

#include <fmt/format.h>

#include "novra-caps/chip_secrets.hpp"
#include "novra-core/try.hpp"
#include "novra-core/base64.hpp"

namespace novra::webint {

std::expected<std::string, core::ApiError> http_auth_header(platform::CredentialStore& store,
                                                            novra::caps::OAuthTokens& tokens,
                                                            std::string_view plugin_id, const HttpAuth& auth) {
  // With both sources given, `oauth` wins, and `secret` and `scheme` are not looked at.
  if (auth.oauth) {
    auto token = TRY(tokens.access_token(plugin_id, *auth.oauth));
    return "Bearer " + token;
  }
  if (!auth.secret) return std::unexpected(core::api_error_invalid_argument("auth requires either `secret` or `oauth`"));
  auto value = novra::caps::plugin_keychain_get(store, plugin_id, *auth.secret);
  if (!value) return std::unexpected(core::api_error_not_found(fmt::format("secret '{}' is not set", *auth.secret)));
  const std::string scheme = auth.scheme.value_or("Bearer");
  if (scheme == "Bearer") return "Bearer " + *value;
  if (scheme == "Token") return "Token " + *value;
  // The secret is encoded whole, so a name and password must be stored already joined: "user:pass"
  // becomes "Basic dXNlcjpwYXNz".
  if (scheme == "Basic") return "Basic " + core::base64_encode(*value);
  if (scheme == "raw") return std::move(*value);
  return std::unexpected(core::api_error_invalid_argument(fmt::format("unknown auth scheme '{}'", scheme)));
}

}  // namespace novra::webint
