/*
 * Supplies the operations on the shared state: the switch's file form, the token, the gate cache
 * reset, the bridge slots and the live counts. A bridge slot passes at most one answer to its
 * waiter, and closing it wakes the waiter without one. LiveTask raises a count when built and
 * lowers it when destroyed, and the two wait functions sleep until those counts reach zero.
 */
#include "novra-mcp/mcp_state.hpp"

#include <fstream>
#include <sstream>

#include "novra-core/ids.hpp"
#include "novra-core/json_document.hpp"
#include "novra-core/json_read.hpp"
#include "novra-core/timefmt.hpp"

namespace novra::mcp {

std::string_view session_kind_name(McpSessionKind kind) {
  return kind == McpSessionKind::studio ? "studio" : "cloud";
}

void BridgeSlot::deliver(BridgeAnswer a) {
  {
    std::lock_guard lock(mutex);
    // The first answer wins; a second one, or one that comes after close(), is dropped.
    if (answer || closed) return;
    answer = std::move(a);
  }
  cv.notify_all();
}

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
  if (!record || doc->root().kind() != core::json::Kind::Object) return false;
  auto enabled = record->or_default<bool>("enabled", false);
  return enabled && *enabled;
}

std::string mcp_pref_text(bool enabled) { return std::string("{\n  \"enabled\": ") + (enabled ? "true" : "false") + "\n}"; }

bool mcp_is_listening(const McpState& state) {
  std::lock_guard lock(state.running.mutex);
  return state.running.value.has_value();
}

std::uint64_t mcp_now_ms(const McpState& state) {
  if (state.now_ms) return state.now_ms();
  std::int64_t now = core::now_unix_ms();
  // A clock set before 1970 gives 0; a plain cast would turn -1 into 18446744073709551615.
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

void mcp_clear_gate_cache(McpState& state) {
  std::lock_guard lock(state.gate_cache.mutex);
  state.gate_cache.value = McpGateCacheEntry{};
}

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

LiveTask::~LiveTask() {
  {
    std::lock_guard lock(state_->live_mutex);
    --(listener_ ? state_->listeners : state_->tasks);
  }
  // `state_` still owns the state here, so the condition variable outlives this call even when
  // this task is the last owner.
  state_->live_cv.notify_all();
}

bool mcp_wait_tasks(McpState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.live_mutex);
  return state.live_cv.wait_for(lock, limit, [&] { return state.tasks == 0; });
}

bool mcp_wait_quiet(McpState& state, std::chrono::milliseconds limit) {
  std::unique_lock lock(state.live_mutex);
  return state.live_cv.wait_for(lock, limit, [&] { return state.tasks == 0 && state.listeners == 0; });
}

}  // namespace novra::mcp
