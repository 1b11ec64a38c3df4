#pragma once
// The credential header of a chip's HTTP request: from an OAuth grant the
// chip connected ("Bearer <token>", refreshed when due) or from one of its
// secrets, presented by its scheme ("Bearer", "Token", "Basic" or "raw").
#include <expected>
#include <string>
#include <string_view>

#include "novra-caps/oauth_tokens.hpp"
#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"
#include "novra-webint/http_request.hpp"

namespace novra::webint {

inline constexpr std::string_view kDefaultAuthHeader = "Authorization";

[[nodiscard]] std::expected<std::string, core::ApiError> http_auth_header(platform::CredentialStore& store,
                                                            novra::caps::OAuthTokens& tokens,
                                                            std::string_view plugin_id, const HttpAuth& auth);

}  // namespace novra::webint
