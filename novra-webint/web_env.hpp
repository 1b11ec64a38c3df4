#pragma once
// What the chip web engines reach: the credential store holding the chips'
// compartments, the OAuth grants on top of it, and the HTTP client builder.
#include <expected>
#include <functional>

#include "novra-caps/oauth_tokens.hpp"
#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"
#include "novra-webint/http_maker.hpp"

namespace novra::webint {

struct WebEnv {
  platform::CredentialStore* credentials = nullptr;
  novra::caps::OAuthTokens* tokens = nullptr;
  // Built per request; the commands pass the program's client without a user
  // agent, tests one that trusts their own authority.
  HttpClientMaker client;
};

}  // namespace novra::webint
