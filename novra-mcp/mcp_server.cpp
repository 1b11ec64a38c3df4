/*
 * Starts and stops the loopback listener as the switch and the signed-in session change, with
 * `state.running` as the one record of the current run. A start goes from ensure_running to
 * server_task on a blocking thread, which binds, makes a token, publishes the discovery entry and
 * stores the record before the listener runs. A stop takes the record out under its lock, fires
 * its stop signal and leaves the discovery cleanup to a background task. Tasks that use the server
 * are counted by a LiveTask, so the destructor can wait for them.
 */
#include "novra-mcp/mcp_server.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "novra-core/json_write.hpp"
#include "novra-core/text.hpp"
#include "novra-mcp/app_bridge.hpp"
#include "novra-mcp/discovery_publish.hpp"
#include "novra-mcp/http_endpoint.hpp"
#include "novra-mcp/session_gate.hpp"

namespace novra::mcp {

McpServer::McpServer(McpHost& host, platform::Runtime& runtime, McpConfig config)
    : ctx_{std::make_shared<McpState>(), host, runtime, std::move(config), {}} {
  ctx_.state->enabled.store(mcp_read_pref(ctx_.config.pref_file));
  // The callback holds `this`, so the context must not be used for a stop once the server is gone.
  ctx_.stop_later = [this](std::string reason) { stop_later(std::move(reason)); };
}

McpServer::~McpServer() {
  // The stop comes before the wait, so that what the wait counts has already been told to end.
  stop("app exit");
  (void)mcp_wait_quiet(*ctx_.state, std::chrono::seconds(30));
}

void McpServer::ensure_running() {
  McpState& state = *ctx_.state;
  if (!state.enabled.load()) return;
  // These checks only filter: two callers can both pass them, and server_task then lets one start
  // through.
  if (mcp_is_listening(state)) return;
  if (!mcp_session_snapshot(ctx_.host)) return;
  // Counted before the spawn, so that a task still queued already keeps the destructor waiting;
  // the lambda uses `this`.
  auto live = std::make_shared<LiveTask>(ctx_.state);
  mcp_spawn_blocking(ctx_, [this, live] { server_task(); });
}

void McpServer::server_task() {
  McpState& state = *ctx_.state;
  LiveTask live(ctx_.state);
  bool expected = false;
  // One start runs at a time, and a second returns without touching the flag. Every return below
  // must clear `starting` first, or no later start would get past this line.
  if (!state.starting.compare_exchange_strong(expected, true)) return;
  auto give_up = [&](std::string text) {
    state.starting.store(false);
    ctx_.host.log(McpLogLevel::error, "app-mcp start failed: " + text);
  };
  // An earlier start may have finished between the check in ensure_running and this point.
  if (mcp_is_listening(state)) {
    state.starting.store(false);
    return;
  }
  auto listener = mcp_listener_bind();
  if (!listener) return give_up(listener.error().text);
  const std::uint16_t port = (*listener)->port();
  std::string token = mcp_make_token();
  // Registered before the token is published, so that the host knows it before a later step can
  // log it.
  ctx_.host.redact_register(token);

  std::expected<McpSession, McpError> published = std::unexpected(McpError{"discovery task: no result"});
  // An exception that escaped here would leave `starting` set, so it is turned into an error and
  // takes the give_up path.
  try {
    published = mcp_discovery_publish(ctx_, token, port);
  } catch (const std::exception& e) {
    published = std::unexpected(McpError{"discovery task: " + std::string(e.what())});
  }
  if (!published) return give_up(published.error().text);

  StopSender sender;
  // Taken before the sender moves into the record; after the move `sender` holds no flag and
  // receiver() would return null.
  std::shared_ptr<StopFlag> receiver = sender.receiver();
  bool switched_off = false;
  {
    std::lock_guard lock(state.running.mutex);
    // A switch-off stores `enabled` before it takes the running record, so a
    // start that finds it off here was missed by that stop and gives way.
    switched_off = !state.enabled.load();
    if (!state.running.value && !switched_off)
      state.running.value = McpRunningServer{*published, token, std::move(sender), port};
    else
      listener->reset();
  }
  if (!*listener) {
    if (switched_off) mcp_discovery_unpublish(ctx_.config.discovery_file, port);
    state.starting.store(false);
    return;
  }
  // A listener that ends on its own takes its record with it, so the status
  // never reports a listener that is gone; a later run's record stays.
  auto ended = [this, receiver] {
    // A run is recognised by its flag pointer: each new StopSender makes its own StopFlag, so a
    // later run's record compares unequal. With false for the cache argument, nothing happens when
    // a stop has already taken the record.
    stop_record("listener ended", false, [&](const McpRunningServer& r) { return r.shutdown.receiver() == receiver; });
  };
  mcp_listener_run(std::move(*listener), ctx_, token, receiver, ended);
  ctx_.host.log(McpLogLevel::info, "app-mcp listening on 127.0.0.1:" + std::to_string(port));
  state.starting.store(false);
}

// Takes the record out if `owned` accepts it. Of several callers only one gets the record, and it
// does the signalling and cleanup after the lock is released. When no record matches,
// `always_clear_cache` decides whether the gate cache is still emptied.
void McpServer::stop_record(std::string_view reason, bool always_clear_cache,
                            const std::function<bool(const McpRunningServer&)>& owned) {
  McpState& state = *ctx_.state;
  std::optional<McpRunningServer> record;
  {
    std::lock_guard lock(state.running.mutex);
    if (state.running.value && owned(*state.running.value)) record.swap(state.running.value);
  }
  if (record) {
    record->shutdown.send();
    ctx_.host.log(McpLogLevel::info, "app-mcp stopped: " + std::string(reason));
    const std::uint16_t port = record->port;
    auto live = std::make_shared<LiveTask>(ctx_.state);
    // The task carries its own copies of the path and port, so it needs neither the record nor
    // `this`.
    mcp_spawn_blocking(ctx_, [doc = ctx_.config.discovery_file, port, live] { mcp_discovery_unpublish(doc, port); });
    // Destroying the sender fires the flag a second time, which does nothing because fire()
    // returns once fired.
    record.reset();
  } else if (!always_clear_cache) {
    return;
  }
  mcp_clear_gate_cache(state);
}

void McpServer::stop(std::string_view reason) {
  stop_record(reason, true, [](const McpRunningServer&) { return true; });
}

void McpServer::stop_later(std::string reason) {
  // The spawned stop uses `this`, so it must be counted before this call returns.
  auto live = std::make_shared<LiveTask>(ctx_.state);
  mcp_spawn(ctx_, [this, reason = std::move(reason), live] { stop(reason); });
}

void McpServer::on_session_changed() {
  McpState& state = *ctx_.state;
  std::optional<McpSession> next = mcp_session_snapshot(ctx_.host);
  mcp_clear_gate_cache(state);
  std::optional<CloudUser> user = ctx_.host.cloud_user();
  {
    std::lock_guard lock(state.cloud_company.mutex);
    auto& company = state.cloud_company.value;
    // The choice belongs to the user who made it: a company chosen by user A is dropped when user
    // B or nobody is signed in.
    if (!(company && user && company->userId == user->user_id)) company.reset();
  }
  std::optional<McpSession> current;
  {
    std::lock_guard lock(state.running.mutex);
    if (state.running.value) current = state.running.value->session;
  }
  if (!next) return stop("signed out");
  // stop() removes the record before it returns, so ensure_running below finds no listener and
  // starts afresh for the new account. With an unchanged session the running server stays.
  if (current && *current != *next) stop("signed-in account changed");
  ensure_running();
}

void McpServer::persist_pref(bool enabled) {
  const std::filesystem::path& path = ctx_.config.pref_file;
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string text = mcp_pref_text(enabled);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Pushes buffered bytes out now, so that a write error shows in the check below and not unseen
  // in the destructor.
  if (out) out.flush();
  if (!out) {
    // Read first, because building the log message may change errno.
    const std::string why = std::strerror(errno);
    ctx_.host.log(McpLogLevel::warn, "persist agent-mcp pref: " + path.string() + ": " + why);
  }
}

void McpServer::set_enabled(bool enabled) {
  // Stored before stop() takes the record. A start that checks the switch under the running lock
  // then either sees it off or has left a record for stop() to find.
  ctx_.state->enabled.exchange(enabled);
  persist_pref(enabled);
  if (enabled) ensure_running();
  else stop("disabled from Settings");
}

McpStatus McpServer::status() {
  McpState& state = *ctx_.state;
  McpStatus status;
  std::optional<McpSession> session = mcp_session_snapshot(ctx_.host);
  status.signedIn = session.has_value();
  if (session) status.session = std::string(session_kind_name(session->kind));
  {
    // One lock covers the switch, the listening flag and the port, so a port is reported exactly
    // when `listening` is true.
    std::lock_guard lock(state.running.mutex);
    status.enabled = state.enabled.load();
    status.listening = state.running.value.has_value();
    if (state.running.value) status.port = state.running.value->port;
  }
  status.discoveryFile = ctx_.config.discovery_file.string();
  return status;
}

std::optional<std::string> McpServer::connection_json() {
  McpState& state = *ctx_.state;
  // Held until the text is built, because `record` refers into the guarded value; token and port
  // therefore come from the same run.
  std::lock_guard lock(state.running.mutex);
  const auto& record = state.running.value;
  if (!record) return std::nullopt;
  nlohmann::json config = {
      {"mcpServers",
       {{"novra",
         {{"headers", {{"Authorization", "Bearer " + record->token}}},
          {"type", "http"},
          {"url", "http://127.0.0.1:" + std::to_string(record->port) + "/mcp"}}}}}};
  return config.dump(2);
}

void McpServer::set_cloud_company(std::optional<std::string> org_id, std::optional<std::string> name,
                                  std::optional<std::string> role) {
  std::optional<CloudUser> user = ctx_.host.cloud_user();
  std::optional<McpCloudCompany> next;
  if (org_id && user) {
    // An id of " acme " is stored as "acme". A blank id, like a missing id or user, leaves `next`
    // empty and so clears the earlier choice.
    std::string trimmed(core::unicode_trim(*org_id));
    if (!trimmed.empty()) next = McpCloudCompany{user->user_id, std::move(trimmed), std::move(name), std::move(role)};
  }
  std::lock_guard lock(ctx_.state->cloud_company.mutex);
  ctx_.state->cloud_company.value = std::move(next);
}

void McpServer::bridge_deliver(const std::string& request_id, std::optional<nlohmann::json> ok,
                               std::optional<std::string> error) {
  mcp_bridge_deliver(*ctx_.state, request_id, std::move(ok), std::move(error));
}

std::expected<void, McpError> McpServer::remove_own_entries() {
  return mcp_discovery_remove_own_entries(ctx_.config.discovery_file);
}

std::string mcp_status_to_json(const McpStatus& s) {
  core::json::Writer w(core::json::Style::Compact);
  w.begin_object().member("enabled", s.enabled).member("listening", s.listening);
  if (s.port) w.member("port", static_cast<std::uint64_t>(*s.port));
  w.member("signedIn", s.signedIn).member_opt("session", s.session).member("discoveryFile", s.discoveryFile);
  w.end_object();
  auto text = std::move(w).finish();
  return text ? *text : std::string("null");
}

}  // namespace novra::mcp
