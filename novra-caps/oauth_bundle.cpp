#include "novra-caps/oauth_bundle.hpp"

#include <nlohmann/json.hpp>

#include "novra-caps/chip_secrets.hpp"
#include "novra-core/json_read.hpp"

namespace novra::caps {
namespace json = core::json;

std::string oauth_account(std::string_view provider) { return "oauth:" + std::string(provider); }

std::expected<std::string, CapError> token_bundle_to_text(const TokenBundle& bundle) {
  auto optional = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json doc;
  doc["access"] = bundle.access;
  doc["refresh"] = optional(bundle.refresh);
  doc["expiry"] = bundle.expiry;
  doc["token_url"] = bundle.token_url;
  doc["client_id"] = bundle.client_id;
  doc["account"] = optional(bundle.account);
  doc["scopes"] = bundle.scopes;
  try {
    return doc.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CapError::invalid(e.what()));
  }
}

std::expected<TokenBundle, json::Error> token_bundle_parse(std::string text) {
  return json::read_text(std::move(text), [](json::ValueRef v) -> json::Result<TokenBundle> {
    static constexpr std::string_view kFields[] = {"access", "refresh", "expiry", "token_url", "client_id", "account", "scopes"};
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TokenBundle"));
    auto r = TRY(json::Record::open(v, "TokenBundle", kFields));
    TokenBundle b;
    b.access = TRY(r.required<std::string>("access"));
    b.refresh = TRY(r.optional<std::string>("refresh"));
    b.expiry = TRY(r.required<std::uint64_t>("expiry"));
    b.token_url = TRY(r.required<std::string>("token_url"));
    b.client_id = TRY(r.required<std::string>("client_id"));
    b.account = TRY(r.optional<std::string>("account"));
    b.scopes = TRY(r.or_default<std::vector<std::string>>("scopes", {}));
    return b;
  });
}

std::expected<TokenResponse, json::Error> token_response_parse(std::string text) {
  return json::read_text(std::move(text), [](json::ValueRef v) -> json::Result<TokenResponse> {
    static constexpr std::string_view kFields[] = {"access_token", "refresh_token", "expires_in"};
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TokenResponse"));
    auto r = TRY(json::Record::open(v, "TokenResponse", kFields));
    TokenResponse t;
    t.access_token = TRY(r.required<std::string>("access_token"));
    t.refresh_token = TRY(r.optional<std::string>("refresh_token"));
    t.expires_in = TRY(r.optional<std::uint64_t>("expires_in"));
    return t;
  });
}

std::optional<TokenBundle> oauth_bundle_load(platform::CredentialStore& store, std::string_view plugin_id,
                                             std::string_view provider) {
  auto text = plugin_keychain_get(store, plugin_id, oauth_account(provider));
  if (!text) return std::nullopt;
  auto bundle = token_bundle_parse(std::move(*text));
  if (!bundle) return std::nullopt;
  return std::move(*bundle);
}

std::expected<void, core::ApiError> oauth_bundle_save(platform::CredentialStore& store, std::string_view plugin_id,
                                                      std::string_view provider, const TokenBundle& bundle) {
  auto text = token_bundle_to_text(bundle);
  if (!text) return std::unexpected(core::api_error_internal("encode token bundle: " + text.error().text));
  return plugin_keychain_set(store, plugin_id, oauth_account(provider), *text);
}

}  // namespace novra::caps
