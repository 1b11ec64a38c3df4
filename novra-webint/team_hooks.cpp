/*
 * Registers, lists and revokes a plugin's webhooks through the team server's HTTP interface, with
 * the session's bearer token on each request. The hook tokens are made here and kept in the local
 * credential store, under an account name derived from the hook's name. Registration sends a new
 * token and stores it after acceptance, listing joins the server's items with the stored tokens to
 * rebuild their URLs, and revocation deletes the token again. The two JSON writers turn the
 * results into text with a fixed key order.
 */
#include "novra-webint/team_hooks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-caps/chip_secrets.hpp"
#include "novra-core/try.hpp"
#include "novra-core/ids.hpp"
#include "novra-core/percent_coding.hpp"
#include "novra-net/http_status.hpp"

namespace novra::webint {

using novra::net::HttpRequest;
namespace {

// Paths added to this start with "/", so a slash left at the end of the base would be doubled.
std::string server_base(const TeamSession& session) { return core::trim_trailing_slashes(session.baseUrl); }

// The token is part of the path, so whoever has this URL has the token; treat it as a secret in
// logs and messages.
std::string hook_url(const TeamSession& session, std::string_view plugin_id, std::string_view token) {
  return fmt::format("{}/v1/hooks/{}/{}", server_base(session), plugin_id, token);
}

HttpRequest post_json(const TeamSession& session, std::string_view path, const nlohmann::json& body) {
  HttpRequest r;
  r.method = "POST";
  r.url = server_base(session) + std::string(path);
  r.headers = {{"Authorization", "Bearer " + session.token}, {"Content-Type", "application/json"}};
  r.body = body.dump();  // nlohmann writes object keys in byte order
  return r;
}

std::optional<WebhookEntry> webhook_entry_from_item(const nlohmann::json& item, platform::CredentialStore& store,
                                                    const TeamSession& session, std::string_view plugin_id) {
  // An item without a string name is skipped rather than failing the whole list, as the name is
  // needed to look up the token.
  if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) return std::nullopt;
  WebhookEntry e;
  e.name = item["name"].get<std::string>();
  if (auto it = item.find("createdAt"); it != item.end()) {
    if (it->is_number_integer()) e.createdAt = it->get<std::int64_t>();
    else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      e.createdAt = static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  // No stored token, for instance for a hook registered on another machine, leaves the URL unset;
  // the entry is still listed.
  if (auto token = novra::caps::plugin_keychain_get(store, plugin_id, webhook_account(e.name)))
    e.url = hook_url(session, plugin_id, *token);
  return e;
}

}  // namespace

// Register, list and revoke must all build the account through this function. A change to the
// prefix would leave tokens stored earlier out of reach.
std::string webhook_account(std::string_view name) { return "webhook:" + std::string(name); }

std::string webhook_token_new() {
  return core::new_uuid_simple() + core::new_uuid_simple();
}

// Makes a new token on each call, so registering a name again also changes the hook's URL. A
// transport failure or a status outside 2xx returns before the store is touched.
std::expected<WebhookRegistration, core::ApiError> webhooks_register_run(const HookEnv& env, const TeamSession& session,
                                                                         std::string_view plugin_id, std::string_view name) {
  const std::string token = webhook_token_new();
  auto client = TRY(env.client());
  auto reply = client.send(post_json(session, "/v1/hooks/register",
                                      {{"name", name}, {"pluginId", plugin_id}, {"token", token}}));
  if (!reply) return std::unexpected(core::api_error_internal("webhook register: " + reply.error().message));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(core::api_error_internal(
        fmt::format("webhook register failed ({}): {}", net::http_status_text(reply->status), reply->body)));
  // Accepted: only now does the new token replace one stored before.
  TRY(novra::caps::plugin_keychain_set(*env.credentials, plugin_id, webhook_account(name), token));
  // Hands the caller the same token that was sent and stored, alone and inside the URL.
  return WebhookRegistration{std::string(name), hook_url(session, plugin_id, token), token};
}

std::expected<std::vector<WebhookEntry>, core::ApiError> webhooks_list_run(const HookEnv& env, const TeamSession& session,
                                                                           std::string_view plugin_id) {
  auto client = TRY(env.client());
  HttpRequest r;
  // The id becomes a query value here, so it is encoded; a raw "&" in it would start another
  // parameter.
  r.url = fmt::format("{}/v1/hooks?pluginId={}", server_base(session), core::percent_encode(plugin_id));
  r.headers = {{"Authorization", "Bearer " + session.token}};
  auto reply = client.send(r);
  if (!reply) return std::unexpected(core::api_error_internal("webhook list: " + reply.error().message));
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(core::api_error_internal(fmt::format("webhook list failed ({})", net::http_status_text(reply->status))));
  auto doc = nlohmann::json::parse(reply->body, nullptr, false);
  if (doc.is_discarded()) return std::unexpected(core::api_error_internal("webhook list json: the reply is not JSON"));
  std::vector<WebhookEntry> out;
  // Valid JSON without an "items" array reads as no hooks, not as a failure; text that is not JSON
  // has already been refused above.
  if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) return out;
  for (const auto& item : doc["items"])
    if (auto e = webhook_entry_from_item(item, *env.credentials, session, plugin_id)) out.push_back(std::move(*e));
  return out;
}

// Removes the hook on the server first and the local token second. With the opposite order, a
// failed request would leave a live hook whose URL could no longer be rebuilt here.
std::expected<void, core::ApiError> webhooks_revoke_run(const HookEnv& env, const TeamSession& session,
                                                        std::string_view plugin_id, std::string_view name) {
  auto client = TRY(env.client());
  auto reply = client.send(post_json(session, "/v1/hooks/revoke", {{"name", name}, {"pluginId", plugin_id}}));
  if (!reply) return std::unexpected(core::api_error_internal("webhook revoke: " + reply.error().message));
  const bool removed = reply->status >= 200 && reply->status <= 299;
  // A hook the server does not know is gone; any other refusal may leave it
  // live, and its token is still needed.
  if (removed || reply->status == 404)
    if (auto forgotten = novra::caps::plugin_keychain_delete(*env.credentials, plugin_id, webhook_account(name)); !forgotten) {
      // A token left behind only costs a stale URL in the list.
    }
  // A 404 ends here as well: the local token has been deleted, yet the caller still gets an error
  // with that status.
  if (!removed)
    return std::unexpected(core::api_error_internal(fmt::format("webhook revoke failed ({})", net::http_status_text(reply->status))));
  return {};
}

std::string webhook_registration_json(const WebhookRegistration& r) {
  // ordered_json keeps the order of insertion; the plain json type would sort the keys.
  nlohmann::ordered_json out;
  out["name"] = r.name;
  out["url"] = r.url;
  out["token"] = r.token;
  return out.dump();
}

std::string webhook_entries_json(const std::vector<WebhookEntry>& entries) {
  // Starts as an array so that an empty list is written as "[]"; a default value would come out as
  // "null".
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json item;
    item["name"] = e.name;
    // An entry without a URL omits the key instead of writing null.
    if (e.url) item["url"] = *e.url;
    item["createdAt"] = e.createdAt;
    out.push_back(std::move(item));
  }
  return out.dump();
}

}  // namespace novra::webint
