#pragma once
// A chip's webhooks on the team server. The program makes each hook's token,
// keeps it in the chip's compartment under "webhook:<name>" and hands the
// chip the public URL "<server>/v1/hooks/<pluginId>/<token>".
//
// The stored token changes only once the server has accepted the new
// registration, so a refused re-registration leaves the working hook as it
// was; a revocation forgets the local token only when the server removed the
// hook (2xx) or never knew it (404).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"
#include "platform/credential_store.hpp"
#include "novra-webint/team_session.hpp"
#include "novra-webint/http_maker.hpp"

namespace novra::webint {

struct WebhookRegistration {
  std::string name;
  std::string url;
  std::string token;
};

struct WebhookEntry {
  std::string name;
  std::optional<std::string> url;  // only when this machine holds the token
  std::int64_t createdAt = 0;
};

struct HookEnv {
  platform::CredentialStore* credentials = nullptr;
  HttpClientMaker client;
};

std::string webhook_account(std::string_view name);  // "webhook:<name>"
std::string webhook_token_new();                     // 64 lower-case hex digits

[[nodiscard]] std::expected<WebhookRegistration, core::ApiError> webhooks_register_run(const HookEnv& env, const TeamSession& session,
                                                                         std::string_view plugin_id, std::string_view name);
[[nodiscard]] std::expected<std::vector<WebhookEntry>, core::ApiError> webhooks_list_run(const HookEnv& env, const TeamSession& session,
                                                                           std::string_view plugin_id);
[[nodiscard]] std::expected<void, core::ApiError> webhooks_revoke_run(const HookEnv& env, const TeamSession& session,
                                                        std::string_view plugin_id, std::string_view name);

std::string webhook_registration_json(const WebhookRegistration& r);
std::string webhook_entries_json(const std::vector<WebhookEntry>& entries);

}  // namespace novra::webint
