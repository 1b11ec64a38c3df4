#pragma once
// The stored OAuth grant of one chip and provider, kept as compact JSON in
// the chip's credential compartment under "oauth:<provider>":
//   {"access":..,"refresh":..|null,"expiry":<unix s>,"token_url":..,
//    "client_id":..,"account":..|null,"scopes":[..]}
// and the reply of a provider's token endpoint.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-caps/cap_error.hpp"
#include "novra-core/api_error.hpp"
#include "novra-core/json_document.hpp"
#include "platform/credential_store.hpp"

namespace novra::caps {

struct TokenBundle {
  std::string access;
  std::optional<std::string> refresh;
  std::uint64_t expiry = 0;  // unix seconds
  std::string token_url;
  std::string client_id;
  std::optional<std::string> account;
  std::vector<std::string> scopes;
  bool operator==(const TokenBundle&) const = default;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
};

std::string oauth_account(std::string_view provider);  // "oauth:<provider>"

// Keys in stored order, absent optionals as null. Fails on text that is not
// UTF-8.
[[nodiscard]] std::expected<std::string, CapError> token_bundle_to_text(const TokenBundle& bundle);
[[nodiscard]] std::expected<TokenBundle, core::json::Error> token_bundle_parse(std::string text);
// Other keys of the reply are ignored; "expires_in" must be an integer >= 0.
[[nodiscard]] std::expected<TokenResponse, core::json::Error> token_response_parse(std::string text);

std::optional<TokenBundle> oauth_bundle_load(platform::CredentialStore& store, std::string_view plugin_id,
                                             std::string_view provider);
[[nodiscard]] std::expected<void, core::ApiError> oauth_bundle_save(platform::CredentialStore& store, std::string_view plugin_id,
                                                      std::string_view provider, const TokenBundle& bundle);

}  // namespace novra::caps
