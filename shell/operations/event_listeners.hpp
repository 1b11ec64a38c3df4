#pragma once
// The listeners pages register with "plugin:event|listen": each delivers
// one event name to one callback of one page, reached through the channel
// port of the call that registered it. Any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace novra::shell {

struct EventListener {
  std::uint64_t id = 0;
  std::string event;
  std::string window_label;                 // the window whose page registered it
  std::optional<std::string> target_label;  // only events addressed to this window or web view
  std::shared_ptr<ChannelPort> port;
  std::uint64_t handler = 0;  // the page's callback channel
};

class EventListeners {
 public:
  std::uint64_t add(EventListener listener);
  // False when no such listener of that event was registered from `window_label`.
  bool remove(std::string_view event, std::uint64_t id, std::string_view window_label);
  // The same, by the page's callback channel instead of the listener's number.
  bool remove_handler(std::string_view event, std::uint64_t handler, std::string_view window_label);
  // Forgets the listeners of a window whose page went away.
  void forget_window(std::string_view window_label);

  // To every listener of the event.
  void deliver(std::string_view event, const std::string& payload_json) const;
  // To the listeners of the window labelled `target` and those that asked
  // for events addressed to it.
  void deliver_to(std::string_view target, std::string_view event, const std::string& payload_json) const;

  std::size_t size() const;

 private:
  void send(const std::vector<EventListener>& to, std::string_view event, const std::string& payload_json) const;

  mutable std::mutex mutex_;  // guards listeners_, next_id_
  std::vector<EventListener> listeners_;
  std::uint64_t next_id_ = 1;
};

}  // namespace novra::shell
