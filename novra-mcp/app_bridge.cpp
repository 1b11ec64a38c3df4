/*
 * Turns requests to the web interface into blocking calls. A request files a slot under a fresh id
 * in the shared pending_replies map, calls the host and waits on the slot; the delivery function
 * takes the slot with that id out of the map and hands it the answer, which ends the wait. The
 * map's mutex guards the lookup and the slot's own mutex guards the answer. Invoking an action and
 * reading state check the chip against the installed list first and then use this path, while the
 * chip list is built from the host's data alone.
 */
#include "novra-mcp/app_bridge.hpp"

#include "novra-core/ids.hpp"
#include "novra-plugins/registry.hpp"

namespace novra::mcp {

namespace {

constexpr std::string_view kNoAnswer =
    "the app did not respond \xE2\x80\x94 the chip may not be open (try app_openSurface first) or it timed out";

// Drops the hyphens, so an id is the bare digits of a new UUID.
std::string simple_uuid() {
  std::string id;
  for (char c : core::new_uuid_string())
    if (c != '-') id.push_back(c);
  return id;
}

std::string not_enabled(const std::string& chip_id) { return "chip '" + chip_id + "' is not enabled"; }

}  // namespace

std::expected<nlohmann::json, McpError> mcp_bridge_request(McpContext& ctx, std::string_view op,
                                                           nlohmann::json payload) {
  McpState* state = ctx.state.get();
  const std::string id = simple_uuid();
  // Shared ownership keeps the slot alive for both sides: a delivery may still hold it after the
  // waiter has timed out and returned.
  auto slot = std::make_shared<BridgeSlot>();
  {
    // The slot is filed before the host is called, so even an immediate answer finds it. The lock
    // ends before that call, because delivery needs the same mutex.
    std::lock_guard lock(state->pending_replies.mutex);
    auto [it, inserted] = state->pending_replies.value.try_emplace(id, slot);
    // If the id is already pending, the older slot is closed, so its waiter stops with no answer
    // instead of sitting out the time-out, and the new slot takes its place.
    if (!inserted) {
      it->second->close();
      it->second = slot;
    }
  }
  ctx.host.bridge_request(id, op, std::move(payload));
  std::optional<BridgeAnswer> answer;
  {
    std::unique_lock lock(slot->mutex);
    // The predicate covers an answer that came before the wait began as well as spurious wake-ups.
    // A time-out or a closed slot leaves the answer empty, which becomes kNoAnswer below.
    slot->cv.wait_for(lock, state->bridge_timeout, [&] { return slot->answer.has_value() || slot->closed; });
    answer = std::move(slot->answer);
  }
  {
    std::lock_guard lock(state->pending_replies.mutex);
    // After an answer the entry is normally gone already; after a time-out it has to be removed
    // here or it would stay in the map. Comparing the slot keeps this call from erasing a newer
    // request filed under the same id.
    auto it = state->pending_replies.value.find(id);
    if (it != state->pending_replies.value.end() && it->second == slot) state->pending_replies.value.erase(it);
  }
  if (!answer) return std::unexpected(McpError{std::string(kNoAnswer)});
  if (!answer->ok) return std::unexpected(McpError{std::move(answer->error)});
  return std::move(answer->value);
}

void mcp_bridge_deliver(McpState& state_ref, const std::string& request_id, std::optional<nlohmann::json> ok,
                        std::optional<std::string> error) {
  McpState* state = &state_ref;
  std::shared_ptr<BridgeSlot> slot;
  {
    std::lock_guard lock(state->pending_replies.mutex);
    auto it = state->pending_replies.value.find(request_id);
    if (it == state->pending_replies.value.end()) return;
    // Taking the slot out under the lock means one id is answered at most once; a second delivery
    // finds nothing and returns.
    slot = std::move(it->second);
    state->pending_replies.value.erase(it);
  }
  // An error wins if both values are given. If neither is given, the request succeeds with a JSON
  // null.
  if (error) return slot->deliver(BridgeAnswer{false, nullptr, std::move(*error)});
  slot->deliver(BridgeAnswer{true, ok ? std::move(*ok) : nlohmann::json(nullptr), {}});
}

std::expected<nlohmann::json, McpError> mcp_invoke_action(McpContext& ctx, const std::string& chip_id,
                                                          const std::string& action, nlohmann::json args) {
  const std::string undeclared =
      "chip '" + chip_id + "' does not expose an action '" + action + "' (declare it in the manifest mcpExport block)";
  std::optional<plugins::McpActionDecl> declared;
  bool active = false;
  // The declaration and the active flag are copied out of the callback, so the wait of the bridge
  // request happens after the host's read has ended.
  ctx.host.read_chips([&](const plugins::InstalledList& installed, const ChipActive& is_active) {
    for (const auto& p : installed) {
      // Only a chip with status ok and a parsed manifest can declare an action. If an action id is
      // listed twice, the later declaration is used.
      if (p.id != chip_id || p.status != plugins::PluginStatus::ok || !p.manifest) continue;
      for (const auto& a : p.manifest->capabilities ? p.manifest->capabilities->mcpExport
                                                    : std::vector<plugins::McpActionDecl>{})
        if (a.id == action) declared = a;
    }
    active = is_active(chip_id);
  });
  if (!declared) return std::unexpected(McpError{undeclared});
  if (!active) return std::unexpected(McpError{not_enabled(chip_id)});
  // The destructive flag comes from the manifest's declaration, not from the caller's arguments.
  nlohmann::json payload = {{"chipId", chip_id}, {"action", action}, {"args", std::move(args)},
                            {"destructive", declared->destructive}};
  return mcp_bridge_request(ctx, "invokeAction", std::move(payload));
}

std::expected<nlohmann::json, McpError> mcp_read_chip_state(McpContext& ctx, const std::string& chip_id,
                                                            std::optional<std::string> key) {
  const std::string not_opted = "chip '" + chip_id + "' has not opted into agent access (no mcpExport actions)";
  std::vector<plugins::McpActionDecl> exports;
  bool active = false;
  ctx.host.read_chips([&](const plugins::InstalledList& installed, const ChipActive& is_active) {
    exports = plugins::plugin_mcp_exports(installed, chip_id);
    active = is_active(chip_id);
  });
  // Exporting at least one action is what opens a chip's state to agents, so this is checked
  // before whether the chip is enabled.
  if (exports.empty()) return std::unexpected(McpError{not_opted});
  if (!active) return std::unexpected(McpError{not_enabled(chip_id)});
  // A missing key is sent as an explicit null, so the payload has both members in either case.
  nlohmann::json payload = {{"chipId", chip_id}, {"key", key ? nlohmann::json(*key) : nlohmann::json(nullptr)}};
  return mcp_bridge_request(ctx, "readState", std::move(payload));
}

nlohmann::json mcp_chip_list(McpHost& host) {
  nlohmann::json list = nlohmann::json::array();
  host.read_chips([&](const plugins::InstalledList& installed, const ChipActive& is_active) {
    for (const auto& p : installed) {
      nlohmann::json actions = nlohmann::json::array();
      for (const auto& a : plugins::plugin_mcp_exports(installed, p.id))
        actions.push_back({{"id", a.id}, {"description", a.description}, {"destructive", a.destructive}});
      nlohmann::json grants = nullptr;
      // Grants are passed on as they stand in the raw manifest JSON; a chip without a manifest
      // object or without that member gets null.
      if (p.manifestJson && p.manifestJson->is_object()) {
        auto it = p.manifestJson->find("grants");
        if (it != p.manifestJson->end()) grants = *it;
      }
      list.push_back({{"id", p.id},
                      {"version", p.version},
                      {"status", std::string(plugins::plugin_status_text(p.status))},
                      {"enabled", is_active(p.id)},
                      {"sideload", p.sideload},
                      {"actions", std::move(actions)},
                      {"grants", std::move(grants)}});
    }
  });
  return list;
}

}  // namespace novra::mcp
