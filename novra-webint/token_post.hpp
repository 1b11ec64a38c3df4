#pragma once
// A form POST to an OAuth token endpoint (public client: no client secret):
// application/x-www-form-urlencoded pairs in the caller's order, the reply
// read as a TokenResponse. Statuses 400..599 fail without reading the body;
// redirects are not followed (the form holds a grant), and the endpoint must
// be https or a loopback host.
#include <expected>
#include <string>

#include "novra-caps/oauth_bundle.hpp"
#include "novra-caps/oauth_tokens.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

std::string form_urlencode(const novra::caps::FormPairs& form);

[[nodiscard]] std::expected<novra::caps::TokenResponse, WebintError> oauth_token_post(const HttpClient& client,
                                                                        const std::string& token_url,
                                                                        const novra::caps::FormPairs& form);

}  // namespace novra::webint
