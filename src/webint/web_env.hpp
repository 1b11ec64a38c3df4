#pragma once
// What the chip web engines reach: the credential store holding the chips'
// compartments, the OAuth grants on top of it, and the HTTP client builder.
#include <expected>
#include <functional>

#include "novra-caps/oauth_tokens.hpp"
#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::webint {

struct WebEnv {
  platform::CredentialStore* credentials = nullptr;
  novra::caps::OAuthTokens* tokens = nullptr;
  // http_client_agent without a user agent unless a test trusts its own
  // authority.
  std::function<std::expected<HttpClient, core::ApiError>()> client = [] { return http_client_agent(std::nullopt); };
};

}  // namespace novra::app::webint
