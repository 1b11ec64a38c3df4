#pragma once
// Hands out a chip's OAuth access token, refreshing the stored grant first
// when 60 s or less of its life remain. The post to the token endpoint is
// given by the caller, so the refresh logic needs no HTTP stack of its own.
//
// Refreshes of one (chip, provider) are serialised: callers that find the
// token due while another refresh runs wait for it and then use the grant it
// saved, so concurrent requests send one token request and a provider that
// rotates refresh tokens never sees the old one twice.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "novra-caps/oauth_bundle.hpp"
#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"

namespace novra::caps {

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// A form POST to a token endpoint: the reply as a TokenResponse, or why not
// (not sent, a status of 400..599, a reply that does not read).
using TokenPost = std::function<std::expected<TokenResponse, CapError>(const std::string& url, const FormPairs& form)>;

inline constexpr std::uint64_t kRefreshMarginSeconds = 60;
inline constexpr std::uint64_t kDefaultTokenLifetimeSeconds = 3600;

core::ApiError oauth_not_connected(std::string_view provider);

class OAuthTokens {
 public:
  OAuthTokens(platform::CredentialStore& store, TokenPost post, std::function<std::uint64_t()> now_secs);

  // Every failure is permissionDenied "oauth provider '<p>' is not connected".
  [[nodiscard]] std::expected<std::string, core::ApiError> access_token(std::string_view plugin_id, std::string_view provider);

  // Held while a grant is refreshed; whoever replaces or removes the grant
  // (connecting, disconnecting) holds it too.
  std::unique_lock<std::mutex> lock_grant(std::string_view plugin_id, std::string_view provider);

  platform::CredentialStore& store() { return store_; }
  std::uint64_t now_secs() const { return now_(); }

 private:
  platform::CredentialStore& store_;
  TokenPost post_;
  std::function<std::uint64_t()> now_;
  std::mutex locks_mutex_;  // guards locks_
  std::map<std::pair<std::string, std::string>, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace novra::caps
