/*
 * Keeps the registered listeners in one list under a mutex and hands events to their channel
 * ports. Both deliver methods copy the matching listeners under the lock and send after releasing
 * it, so a port's send may take its time or call back into this class without a deadlock. The
 * price is that a listener removed in between can still get that one event; the copied shared_ptr
 * keeps its port alive meanwhile.
 */
#include "shell/operations/event_listeners.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace novra::shell {

std::uint64_t EventListeners::add(EventListener listener) {
  std::lock_guard lock(mutex_);
  // Replaces whatever id the caller filled in. Numbers only go up, so a late remove can't hit a
  // newer listener.
  listener.id = next_id_++;
  listeners_.push_back(std::move(listener));
  return listeners_.back().id;
}

bool EventListeners::remove(std::string_view event, std::uint64_t id, std::string_view window_label) {
  std::lock_guard lock(mutex_);
  // All three must match, so a window can't remove another window's listener by naming its number.
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const EventListener& l) {
    return l.id == id && l.event == event && l.window_label == window_label;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

bool EventListeners::remove_handler(std::string_view event, std::uint64_t handler, std::string_view window_label) {
  std::lock_guard lock(mutex_);
  // Takes only the first match: a channel registered twice for one event needs two calls.
  auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const EventListener& l) {
    return l.handler == handler && l.event == event && l.window_label == window_label;
  });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void EventListeners::forget_window(std::string_view window_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const EventListener& l) { return l.window_label == window_label; });
}

void EventListeners::deliver(std::string_view event, const std::string& payload_json) const {
  std::vector<EventListener> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
      if (l.event == event) to.push_back(l);
  }
  send(to, event, payload_json);
}

// A listener registered by window "main" with target "side" gets events sent to either label. One
// that matches both ways is still copied once.
void EventListeners::deliver_to(std::string_view target, std::string_view event,
                                const std::string& payload_json) const {
  std::vector<EventListener> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_)
      if (l.event == event && (l.window_label == target || l.target_label == target)) to.push_back(l);
  }
  send(to, event, payload_json);
}

std::size_t EventListeners::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventListeners::send(const std::vector<EventListener>& to, std::string_view event,
                          const std::string& payload_json) const {
  if (to.empty()) return;
  // Parsed once for all receivers, with exceptions off: bad JSON comes back as discarded and is
  // then sent as a plain string.
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (payload.is_discarded()) payload = payload_json;
  for (const auto& l : to) {
    // Built for each listener, since the message carries that listener's own id.
    nlohmann::json message = {{"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
    if (l.port) l.port->send(l.handler, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
}

}  // namespace novra::shell
