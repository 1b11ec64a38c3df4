#include "novra-caps/oauth_tokens.hpp"

#include <fmt/format.h>

namespace novra::caps {

core::ApiError oauth_not_connected(std::string_view provider) {
  return core::api_error_permission_denied(fmt::format("oauth provider '{}' is not connected", provider));
}

OAuthTokens::OAuthTokens(platform::CredentialStore& store, TokenPost post, std::function<std::uint64_t()> now_secs)
    : store_(store), post_(std::move(post)), now_(std::move(now_secs)) {}

std::unique_lock<std::mutex> OAuthTokens::lock_grant(std::string_view plugin_id, std::string_view provider) {
  std::mutex* grant = nullptr;
  {
    std::lock_guard guard(locks_mutex_);
    auto key = std::make_pair(std::string(plugin_id), std::string(provider));
    auto it = locks_.find(key);
    if (it == locks_.end()) it = locks_.emplace(std::move(key), std::make_unique<std::mutex>()).first;
    grant = it->second.get();
  }
  return std::unique_lock(*grant);
}

std::expected<std::string, core::ApiError> OAuthTokens::access_token(std::string_view plugin_id, std::string_view provider) {
  auto fresh = [&](const TokenBundle& b) { return b.expiry > now_() + kRefreshMarginSeconds; };
  auto bundle = oauth_bundle_load(store_, plugin_id, provider);
  if (!bundle) return std::unexpected(oauth_not_connected(provider));
  if (fresh(*bundle)) return bundle->access;

  auto held = lock_grant(plugin_id, provider);
  // Another caller may have refreshed while this one waited.
  bundle = oauth_bundle_load(store_, plugin_id, provider);
  if (!bundle) return std::unexpected(oauth_not_connected(provider));
  if (fresh(*bundle)) return bundle->access;
  if (!bundle->refresh) return std::unexpected(oauth_not_connected(provider));

  FormPairs form = {{"grant_type", "refresh_token"}, {"refresh_token", *bundle->refresh}, {"client_id", bundle->client_id}};
  if (!bundle->scopes.empty()) {
    std::string scope;
    for (std::size_t i = 0; i < bundle->scopes.size(); ++i) scope += (i ? " " : "") + bundle->scopes[i];
    form.emplace_back("scope", std::move(scope));
  }
  auto reply = post_ ? post_(bundle->token_url, form) : std::unexpected(CapError::io("no token endpoint client"));
  if (!reply) return std::unexpected(oauth_not_connected(provider));

  TokenBundle next = *bundle;
  next.access = reply->access_token;
  if (reply->refresh_token) next.refresh = reply->refresh_token;
  next.expiry = now_() + reply->expires_in.value_or(kDefaultTokenLifetimeSeconds);
  if (!oauth_bundle_save(store_, plugin_id, provider, next)) return std::unexpected(oauth_not_connected(provider));
  return next.access;
}

}  // namespace novra::caps
