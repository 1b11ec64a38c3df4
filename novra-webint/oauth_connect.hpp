#pragma once
// Connecting a chip to an OAuth provider: the authorization-code grant with
// PKCE (S256) and a one-shot loopback redirect listener on 127.0.0.1. The
// consent page opens in the user's browser; the run waits up to the window
// for the redirect carrying this run's state, answers the browser with a
// short page, exchanges the code and stores the grant.
//
// Both endpoints must be https, or http on a loopback host, so that neither
// the code nor the tokens cross the network in the clear, and only such URLs
// are handed to the browser. A redirect that carries this run's state and an
// "error" (the user refused) ends the run at once.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "novra-caps/oauth_tokens.hpp"
#include "novra-core/api_error.hpp"
#include "novra-core/json_read.hpp"
#include "platform/abort_signal.hpp"
#include "novra-webint/http_maker.hpp"
#include "novra-webint/webint_error.hpp"

namespace novra::webint {

struct OAuthConfig {
  std::string authUrl;
  std::string tokenUrl;
  std::string clientId;
  std::vector<std::string> scopes;
  std::optional<std::string> redirect;
  std::optional<std::string> audience;
};

[[nodiscard]] core::json::Result<OAuthConfig> read_oauth_config(core::json::ValueRef v);
[[nodiscard]] std::expected<OAuthConfig, WebintError> oauth_config_from(const nlohmann::json& value);

struct Pkce {
  std::string verifier;   // 64 lower-case hex digits
  std::string challenge;  // base64url(SHA-256(verifier)), unpadded
  std::string state;      // 32 lower-case hex digits
};
Pkce pkce_new();

// The authorization endpoint with the grant's parameters after any query it
// already has.
[[nodiscard]] std::expected<std::string, WebintError> oauth_authorization_url(const OAuthConfig& config,
                                                                const std::string& redirect_uri, const Pkce& pkce);

// One value of the redirect's query: "+" is a space, %XX a byte (a "%"
// without two hex digits stays), the bytes read as UTF-8 lossily.
std::string query_value_decode(std::string_view raw);

// The single-line page every browser request to the listener gets.
std::string_view oauth_return_page();

struct OAuthFlowEnv {
  novra::caps::OAuthTokens* tokens = nullptr;
  HttpClientMaker client;
  // Opens the URL in the user's browser; its failure text is reported.
  std::function<std::expected<void, WebintError>(const std::string& url)> open_url;
  std::chrono::milliseconds window = std::chrono::seconds(180);
  // Ends the wait for the browser early (the program shutting down).
  const platform::AbortSignal* stop = nullptr;
};

// The new access token's expiry in unix seconds.
[[nodiscard]] std::expected<std::uint64_t, core::ApiError> oauth_connect_flow(const OAuthFlowEnv& env, std::string_view plugin_id,
                                                                std::string_view provider, const OAuthConfig& config);

}  // namespace novra::webint
