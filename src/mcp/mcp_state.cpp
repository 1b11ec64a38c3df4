/*
 * Starts and stops the App MCP server and keeps the state that both sides share. A start checks
 * the switch and the session, then a blocking task binds a port, publishes the discovery entry,
 * stores the running record and hands the socket to the listener. A stop takes that record out,
 * signals the listener and removes the entry in the background. The running mutex settles races
 * between the two, and live counters let an owner wait for background work to end.
 */
#include "src/mcp/mcp_state.hpp"

#include <fstream>
#include <sstream>

#include "novra-core/ids.hpp"
#include "novra-core/json_document.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/timefmt.hpp"
#include "novra-stores/paths.hpp"
#include "novra-cloud/cloud_context.hpp"
#include "src/app/log_redact.hpp"
#include "src/app/logging.hpp"
#include "src/mcp/discovery_publish.hpp"
#include "src/mcp/http_endpoint.hpp"

namespace novra::app::mcp {

std::string_view session_kind_name(McpSessionKind kind) {
  return kind == McpSessionKind::studio ? "studio" : "cloud";
}

// The first answer wins; a second one, or one that comes after close, is dropped. Waking happens
// after the lock is released, so the waiter does not wake only to block on the mutex.
void BridgeSlot::deliver(BridgeAnswer a) {
  {
    std::lock_guard lock(mutex);
    if (answer || closed) return;
    answer = std::move(a);
  }
  cv.notify_all();
}

// An answer already stored stays in place; closing only keeps later ones out.
void BridgeSlot::close() {
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  cv.notify_all();
}

bool mcp_read_pref(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  auto doc = core::json::parse(bytes.str());
  if (!doc) return false;
  static constexpr std::string_view kFields[] = {"enabled"};
  auto record = core::json::Record::open(doc->root(), "Pref", kFields);
  // The root must itself be an object. In such a document, {"enabled":true} gives true and {}
  // falls back to false.
  if (!record || doc->root().kind() != core::json::Kind::Object) return false;
  auto enabled = record->or_default<bool>("enabled", false);
  return enabled && *enabled;
}

std::shared_ptr<McpState> mcp_state_create() {
  auto state = std::make_shared<McpState>();
  state->enabled.store(mcp_read_pref(stores::agent_mcp_pref_path()));
  return state;
}

std::shared_ptr<McpState> mcp_state_of(const AppHandle& app) {
  if (!app.state) return nullptr;
  return app.state->get<McpState>();
}

std::optional<CloudUser> cloud_session_user(const AppHandle& app) {
  if (!app.state) return std::nullopt;
  auto cloud = app.state->get<cloud::CloudContext>();
  if (!cloud) return std::nullopt;
  auto session = cloud->session();
  if (!session) return std::nullopt;
  return CloudUser{session->user_id, session->email};
}

std::optional<std::string> team_server_url(const AppHandle& app) {
  if (!app.state) return std::nullopt;
  auto state = app.state->get<AppState>();
  if (!state) return std::nullopt;
  // The lock covers the test and the copy together, so the session cannot be cleared between them.
  std::lock_guard lock(state->server_session->mutex);
  if (!state->server_session->value) return std::nullopt;
  return state->server_session->value->baseUrl;
}

// The identity is the server URL for a team-server session and the user id for a cloud one.
std::optional<McpSession> mcp_session_snapshot(const AppHandle& app) {
  std::optional<std::string> server = team_server_url(app);
  std::optional<CloudUser> user = cloud_session_user(app);
  if (server) return McpSession{McpSessionKind::studio, *server};
  if (user) return McpSession{McpSessionKind::cloud, user->user_id};
  return std::nullopt;
}

bool mcp_is_listening(const McpState& state) {
  std::lock_guard lock(state.running.mutex);
  return state.running.value.has_value();
}

// A UUID's text has 36 characters, 4 of them hyphens, so each round adds 32 and the token has 64.
std::string mcp_make_token() {
  std::string token;
  for (int i = 0; i < 2; ++i)
    for (char c : core::new_uuid_string())
      if (c != '-') token.push_back(c);
  return token;
}

LiveTask::LiveTask(std::shared_ptr<McpState> state, bool listener) : state_(std::move(state)), listener_(listener) {
  std::lock_guard lock(state_->live_mutex);
  ++(listener_ ? state_->listeners : state_->tasks);
}

// The member state_ still holds the state here, so the condition variable outlives the
// notification even when this was the last task.
LiveTask::~LiveTask() {
  {
    std::lock_guard lock(state_->live_mutex);
    --(listener_ ? state_->listeners : state_->tasks);
  }
  state_->live_cv.notify_all();
}

// The predicate is tested under the lock, so a spurious wake-up does not end the wait. On timeout
// its final value is returned.
bool mcp_wait_tasks(McpState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.live_mutex);
  return state.live_cv.wait_for(lock, limit, [&] { return state.tasks == 0; });
}

bool mcp_wait_quiet(McpState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.live_mutex);
  return state.live_cv.wait_for(lock, limit, [&] { return state.tasks == 0 && state.listeners == 0; });
}

// These tests only avoid needless tasks. The switch and the running record can change before the
// task runs, so the task looks at both again.
void mcp_ensure_running(AppHandle& app) {
  auto state = mcp_state_of(app);
  if (!state || !app.runtime) return;
  if (!state->enabled.load()) return;
  if (mcp_is_listening(*state)) return;
  if (!mcp_session_snapshot(app)) return;
  // Counted before the job is queued, so that a wait for tasks also covers a start that has not
  // begun. The shared pointer is needed because a LiveTask cannot be copied into the closure.
  auto live = std::make_shared<LiveTask>(state);
  AppHandle* handle = &app;
  app.runtime->spawn_blocking([handle, live] { mcp_server_task(handle); });
}

void mcp_server_task(AppHandle* app) {
  auto state = mcp_state_of(*app);
  if (!state) return;
  LiveTask live(state);
  bool expected = false;
  // Lets one start through at a time; a second one leaves at once. Each return after this point
  // must clear the flag, or no later start could run.
  if (!state->starting.compare_exchange_strong(expected, true)) return;
  auto fail = [&](std::string text) {
    state->starting.store(false);
    log_event(LogLevel::error, kLogTarget, "app-mcp start failed: " + text);
  };
  // Another start may have finished between the check in mcp_ensure_running and the moment this
  // one took the flag.
  if (mcp_is_listening(*state)) {
    state->starting.store(false);
    return;
  }
  auto listener = mcp_listener_bind();
  if (!listener) return fail(listener.error().text);
  const std::uint16_t port = (*listener)->port();
  std::string token = mcp_make_token();
  // Registered before the token is passed to any other code, so that later log text can be
  // redacted.
  log_redact_register(token);

  std::expected<McpSession, McpError> published = std::unexpected(McpError{"discovery task: no result"});
  // An exception that escaped here would leave the starting flag set, so it becomes an ordinary
  // start failure.
  try {
    published = mcp_discovery_publish(*app, token, port);
  } catch (const std::exception& e) {
    published = std::unexpected(McpError{"discovery task: " + std::string(e.what())});
  }
  if (!published) return fail(published.error().text);

  StopSender sender;
  // The receiver is taken first because the sender is moved into the running record below.
  std::shared_ptr<StopFlag> receiver = sender.receiver();
  bool switched_off = false;
  {
    std::lock_guard lock(state->running.mutex);
    // A switch-off stores `enabled` before it takes the running record, so a
    // start that finds it off here was missed by that stop and gives way.
    switched_off = !state->enabled.load();
    if (!state->running.value && !switched_off)
      state->running.value = McpRunningServer{*published, token, std::move(sender), port};
    else
      listener->reset();
  }
  // An empty listener means the start gave way under the lock and its socket has been released.
  if (!*listener) {
    // The entry was published before the switch was read again. The stop that came with the
    // switch-off found no record to remove it by, so this start takes it back.
    if (switched_off) mcp_discovery_unpublish(port);
    state->starting.store(false);
    return;
  }
  mcp_listener_run(std::move(*listener), app, token, std::move(receiver));
  log_event(LogLevel::info, kLogTarget, "app-mcp listening on 127.0.0.1:" + std::to_string(port));
  state->starting.store(false);
}

void mcp_stop(AppHandle& app, std::string_view reason) {
  auto state = mcp_state_of(app);
  if (!state) return;
  std::optional<McpRunningServer> record;
  {
    std::lock_guard lock(state->running.mutex);
    // The swap gives the record to one caller: of two stops at once, the second finds nothing to
    // signal. The signal and the log call run outside the lock.
    record.swap(state->running.value);
  }
  if (record) {
    record->shutdown.send();
    log_event(LogLevel::info, kLogTarget, "app-mcp stopped: " + std::string(reason));
    const std::uint16_t port = record->port;
    if (app.runtime) {
      // The live count is raised before the job is queued, and the port is copied, so the job does
      // not depend on the record.
      auto live = std::make_shared<LiveTask>(state);
      app.runtime->spawn_blocking([port, live] { mcp_discovery_unpublish(port); });
    }
    record.reset();
  }
  // Cleared even when no server was running, so the next gate check asks the server afresh.
  std::lock_guard lock(state->gate_cache.mutex);
  state->gate_cache.value = McpGateCacheEntry{};
}

// Lets code that may itself run inside a start or a check ask for a stop without doing it there.
// The closure owns the reason text, which mcp_stop only views. Without a runtime the stop happens
// at once.
void mcp_stop_later(AppHandle& app, std::string reason) {
  if (!app.runtime) return mcp_stop(app, reason);
  AppHandle* handle = &app;
  std::shared_ptr<LiveTask> live;
  if (auto state = mcp_state_of(app)) live = std::make_shared<LiveTask>(state);
  app.runtime->spawn([handle, reason = std::move(reason), live] { mcp_stop(*handle, reason); });
}

void mcp_on_cloud_session_changed(AppHandle& app) {
  auto state = mcp_state_of(app);
  if (!state) return;
  std::optional<McpSession> next = mcp_session_snapshot(app);
  {
    std::lock_guard lock(state->gate_cache.mutex);
    state->gate_cache.value = McpGateCacheEntry{};
  }
  std::optional<CloudUser> user = cloud_session_user(app);
  {
    std::lock_guard lock(state->cloud_company.mutex);
    auto& company = state->cloud_company.value;
    // The chosen company survives only for the same cloud user; signing out or changing user drops
    // it.
    if (!(company && user && company->userId == user->user_id)) company.reset();
  }
  // Only a copy leaves this block, because mcp_stop takes the same mutex and would deadlock if it
  // were still held.
  std::optional<McpSession> current;
  {
    std::lock_guard lock(state->running.mutex);
    if (state->running.value) current = state->running.value->session;
  }
  if (!next) return mcp_stop(app, "signed out");
  // Stopping comes before starting, or the start would see a listener and do nothing. If cloud
  // user u1 becomes u2, the u1 server stops and a new one starts; if the session is unchanged, the
  // server keeps running.
  if (current && *current != *next) mcp_stop(app, "signed-in account changed");
  mcp_ensure_running(app);
}

}  // namespace novra::app::mcp
