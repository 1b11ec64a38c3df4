/*
 * Decides whether the current session may be used and who it belongs to. The check takes a session
 * snapshot, picks the cloud or the team-server path and answers from the cache while the last
 * verdict is fresh. Otherwise it asks the server: a good reply is cached, a refusal clears the
 * cache and schedules a stop, and other trouble falls back on an older verdict within a grace
 * period before it counts as offline. The cache is shared by both paths and tied to one session
 * key.
 */
#include "src/mcp/session_gate.hpp"

#include <fmt/format.h>

#include "novra-core/ids.hpp"
#include "novra-core/text.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "novra-cloud/cloud_requests.hpp"
#include "src/app/http_client.hpp"

namespace novra::app::mcp {

namespace {

// An empty string counts as missing, as does a value of another type, so callers can fall back
// with value_or.
std::optional<std::string> non_empty_text(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<nlohmann::json> parse_body(const std::string& body, std::string& error) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

// The company is left out because the user can change it while the verdict is still valid;
// with_company adds the current choice at each read.
void store_verdict(McpState& state, const McpSession& key, const McpIdentity& identity, std::uint64_t at) {
  McpIdentity stored = identity;
  stored.company.reset();
  std::lock_guard lock(state.gate_cache.mutex);
  state.gate_cache.value = McpGateCacheEntry{key, std::move(stored), at};
}

std::optional<McpIdentity> lookup(McpState& state, const McpSession& key, std::uint64_t now, std::uint64_t max_age) {
  std::lock_guard lock(state.gate_cache.mutex);
  return gate_cache_lookup(state.gate_cache.value, key, now, max_age);
}

// A choice made under another user id is not shown, even if it is still stored.
McpIdentity with_company(McpState& state, McpIdentity identity, const std::string& user_id) {
  identity.company.reset();
  std::lock_guard lock(state.cloud_company.mutex);
  const auto& company = state.cloud_company.value;
  if (company && company->userId == user_id) identity.company = McpCompanyView{company->orgId, company->name, company->role};
  return identity;
}

// The cache goes first, so that a later network failure cannot bring back the refused session
// through the grace period. The stop is deferred because this check can run inside a start.
std::expected<McpIdentity, McpGateFailure> refuse(AppHandle& app, McpState& state, McpSessionKind kind, int status,
                                                  std::string detail) {
  {
    std::lock_guard lock(state.gate_cache.mutex);
    state.gate_cache.value = McpGateCacheEntry{};
  }
  const std::string issuer = kind == McpSessionKind::cloud ? "Novra Cloud" : "server";
  mcp_stop_later(app, fmt::format("{} refused the session (HTTP {})", issuer, status));
  return std::unexpected(McpGateFailure{McpGateFailureKind::refused, fmt::format("HTTP {} {}", status, detail)});
}

// For failures that say nothing about the session itself. The cached verdict keeps its old time,
// so repeated failures do not extend the grace period.
std::expected<McpIdentity, McpGateFailure> transient(McpState& state, const McpSession& key, std::uint64_t now,
                                                     std::string text) {
  if (auto cached = lookup(state, key, now, kGateGraceMs)) {
    if (key.kind == McpSessionKind::cloud) return with_company(state, std::move(*cached), key.identity);
    return *cached;
  }
  return std::unexpected(McpGateFailure{McpGateFailureKind::offline, std::move(text)});
}

std::expected<McpIdentity, McpGateFailure> check_cloud(AppHandle& app, McpState& state, const McpSession& key) {
  // Taken before the request and stored with the verdict, so its age counts from the start of the
  // check, not from the reply.
  const std::uint64_t now = mcp_now_ms(state);
  if (auto cached = lookup(state, key, now, kGateFreshMs)) return with_company(state, std::move(*cached), key.identity);
  auto cloud = app.state ? app.state->get<cloud::CloudContext>() : nullptr;
  if (!cloud) return std::unexpected(McpGateFailure{McpGateFailureKind::not_signed_in, {}});
  auto reply = cloud::cloud_auth_call_retry(*cloud, "GET", "user", std::nullopt);
  if (!reply) {
    // A failed call that also leaves no cloud session means the sign-in has ended, which is a
    // refusal. With the session still there, it is a passing failure.
    if (!cloud_session_user(app)) return refuse(app, state, key.kind, 401, "Novra Cloud session ended");
    return transient(state, key, now, reply.error().message);
  }
  if (reply->status == 401 || reply->status == 403)
    return refuse(app, state, key.kind, reply->status, gate_refusal_detail(reply->body));
  if (reply->status < 200 || reply->status > 299) return transient(state, key, now, fmt::format("HTTP {}", reply->status));
  std::string error;
  auto body = parse_body(reply->body, error);
  // A success status with an unreadable body proves nothing about the account, so it is handled
  // like a network failure.
  if (!body) return transient(state, key, now, "user body: " + error);
  auto identity = cloud_identity_from(*body);
  if (!identity) return transient(state, key, now, identity.error().text);
  // The reply must be about the user in the key. Testing this before the verdict is stored keeps
  // one account's identity from being cached under another's key.
  if (non_empty_text(*body, "id") != key.identity)
    return refuse(app, state, key.kind, 403, "cloud session belongs to a different account");
  store_verdict(state, key, *identity, now);
  return with_company(state, std::move(*identity), key.identity);
}

// Both handles are the same object at the one call: the const one is for reading state, the other
// for the stop that a refusal schedules.
std::expected<McpIdentity, McpGateFailure> check_studio(McpState& state, const AppHandle& app, AppHandle& handle,
                                                        const McpSession& key) {
  std::optional<ServerSession> session;
  if (auto app_state = app.state ? app.state->get<AppState>() : nullptr) {
    // The session is copied under the lock and the lock released, so the request below does not
    // hold up other users of it. The key has only the URL; the token has to come from here.
    std::lock_guard lock(app_state->server_session->mutex);
    session = app_state->server_session->value;
  }
  if (!session) return std::unexpected(McpGateFailure{McpGateFailureKind::not_signed_in, {}});
  const std::uint64_t now = mcp_now_ms(state);
  if (auto cached = lookup(state, key, now, kGateFreshMs)) return *cached;
  auto client = http_client_timeout(kGateStudioTimeoutSecs);
  if (!client) return transient(state, key, now, client.error().message);
  HttpRequest request;
  // Trailing slashes go first, so a stored URL that ends in one does not give a doubled slash in
  // the path.
  request.url = core::trim_trailing_slashes(session->baseUrl) + "/v1/me";
  request.headers.emplace_back("Authorization", "Bearer " + session->token);
  auto reply = client->send(request);
  if (!reply) return transient(state, key, now, reply.error().message);
  if (reply->status == 401 || reply->status == 403)
    return refuse(handle, state, key.kind, static_cast<int>(reply->status), gate_refusal_detail(reply->body));
  if (reply->status < 200 || reply->status > 299) return transient(state, key, now, fmt::format("HTTP {}", reply->status));
  std::string error;
  auto body = parse_body(reply->body, error);
  if (!body) return transient(state, key, now, "me body: " + error);
  auto identity = studio_identity_from(*body);
  if (!identity) return transient(state, key, now, identity.error().text);
  store_verdict(state, key, *identity, now);
  return *identity;
}

}  // namespace

// The replaceable clock comes first. For the system clock, a time before 1970 becomes 0 and does
// not wrap round.
std::uint64_t mcp_now_ms(const McpState& state) {
  if (state.now_ms) return state.now_ms();
  std::int64_t now = core::now_unix_ms();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::optional<McpIdentity> gate_cache_lookup(const McpGateCacheEntry& entry, const McpSession& key,
                                             std::uint64_t now_ms, std::uint64_t max_age_ms) {
  if (!entry.confirmedIdentity || !entry.sessionKey || *entry.sessionKey != key) return std::nullopt;
  // A clock that has moved back gives age 0 instead of an unsigned wrap, so the entry counts as
  // new.
  const std::uint64_t age = now_ms > entry.checkedAtMs ? now_ms - entry.checkedAtMs : 0;
  // The limit itself is already too old: with a maximum age of 1000 and a check at 5000, time 5999
  // is a hit and 6000 a miss.
  if (age >= max_age_ms) return std::nullopt;
  return entry.confirmedIdentity;
}

std::expected<McpIdentity, McpError> cloud_identity_from(const nlohmann::json& user) {
  auto id = non_empty_text(user, "id");
  if (!id) return std::unexpected(McpError{std::string("user body carried no id")});
  McpIdentity identity;
  identity.kind = McpSessionKind::cloud;
  identity.email = non_empty_text(user, "email");
  std::optional<std::string> display;
  if (user.is_object()) {
    auto meta = user.find("user_metadata");
    if (meta != user.end() && meta->is_object()) {
      // The first name that is not blank wins, in this order. With full_name of two spaces and
      // name "Ana", the result is "Ana"; the chosen text is kept untrimmed.
      for (std::string_view key : {std::string_view("full_name"), std::string_view("name"), std::string_view("display_name")}) {
        auto it = meta->find(key);
        if (it == meta->end() || !it->is_string()) continue;
        std::string text = it->get<std::string>();
        if (core::unicode_trim(text).empty()) continue;
        display = std::move(text);
        break;
      }
    }
  }
  // Without a usable name the email is shown, and without an email the id, so neither name is ever
  // empty.
  identity.displayName = display ? *display : identity.email.value_or(*id);
  identity.username = identity.email.value_or(*id);
  return identity;
}

std::expected<McpIdentity, McpError> studio_identity_from(const nlohmann::json& me) {
  auto id = non_empty_text(me, "id");
  if (!id) return std::unexpected(McpError{std::string("me body carried no id")});
  McpIdentity identity;
  identity.kind = McpSessionKind::studio;
  identity.username = *id;
  // Falls back to the id when the name is missing or empty. The email stays unset for this kind.
  identity.displayName = non_empty_text(me, "displayName").value_or(*id);
  return identity;
}

std::string gate_refusal_detail(std::string_view body) {
  std::string_view trimmed = core::unicode_trim(body);
  // Counts characters, not bytes: a continuation byte belongs to the
  // character before it.
  std::size_t chars = 0;
  std::size_t end = 0;
  while (end < trimmed.size()) {
    // Only a byte that begins a character is counted or can end the loop, so the last character
    // keeps all its bytes. In UTF-8, "é" is C3 A9: C3 counts as one and A9 is carried along.
    if ((static_cast<unsigned char>(trimmed[end]) & 0xC0) != 0x80) {
      if (chars == kGateDetailChars) break;
      ++chars;
    }
    ++end;
  }
  return std::string(trimmed.substr(0, end));
}

// No managed state and no session give the same failure, not_signed_in; neither touches the cache
// nor schedules a stop.
std::expected<McpIdentity, McpGateFailure> mcp_gate_check(AppHandle& app) {
  auto state = mcp_state_of(app);
  if (!state) return std::unexpected(McpGateFailure{McpGateFailureKind::not_signed_in, {}});
  auto key = mcp_session_snapshot(app);
  if (!key) return std::unexpected(McpGateFailure{McpGateFailureKind::not_signed_in, {}});
  if (key->kind == McpSessionKind::cloud) return check_cloud(app, *state, *key);
  return check_studio(*state, app, app, *key);
}

}  // namespace novra::app::mcp
