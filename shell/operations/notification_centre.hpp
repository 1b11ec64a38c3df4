#pragma once
// The notifications pages show: their channels, the notifications on the
// screen (active) and those waiting for their time (pending), and the
// action types a notification may carry. The desktop's notifier shows
// them; a pending one is shown when its time comes, by a timer thread that
// the centre owns and joins. Main thread, except where a member says.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/operations/event_listeners.hpp"
#include "shell/shell.hpp"

namespace novra::shell {

// A channel as a page created it; `importance` 0 (none) to 5 (max), 3 by default.
struct NotificationChannel {
  std::string id;
  nlohmann::json fields;  // as listed back: id, name, importance and what else was given
  int importance = 3;
  std::string sound;
};

struct NotificationActionType {
  std::string id;
  std::vector<Notification::Action> actions;
};

// One notification of a page: what it shows, where it came from, and when.
struct PageNotification {
  Notification shown;
  nlohmann::json fields;  // as listed back in the active and pending lists
  std::optional<std::chrono::system_clock::time_point> at;
  int serial = 0;  // which showing under this id, so a late report of an older one is told apart
};

class NotificationCentre {
 public:
  using Post = std::function<void(std::function<void()>)>;  // runs work on the main thread; any thread
  NotificationCentre(std::function<Notifier&()> notifier, Post post, EventListeners& listeners);
  ~NotificationCentre();
  NotificationCentre(const NotificationCentre&) = delete;
  NotificationCentre& operator=(const NotificationCentre&) = delete;

  // A channel of an id that exists replaces it.
  void create_channel(NotificationChannel channel);
  bool delete_channel(std::string_view id);
  const NotificationChannel* channel(std::string_view id) const;
  nlohmann::json channels() const;

  void register_action_types(std::vector<NotificationActionType> types);
  const NotificationActionType* action_type(std::string_view id) const;

  // Shows it now, or holds it until `at` when that is still to come. A
  // notification of an id already shown or pending takes its place.
  [[nodiscard]] std::expected<void, ShellError> notify(PageNotification n);
  // A number for a notification the page gave none.
  std::int32_t fresh_id() const;

  nlohmann::json active() const;
  nlohmann::json pending() const;
  bool remove_active(std::int32_t id);
  bool cancel(std::int32_t id);

 private:
  [[nodiscard]] std::expected<void, ShellError> show(PageNotification n);
  void show_due();
  void reschedule();
  void run_timer(std::stop_token stop);

  std::function<Notifier&()> notifier_;
  Post post_;
  EventListeners& listeners_;
  std::vector<NotificationChannel> channels_;
  std::vector<NotificationActionType> action_types_;
  std::map<std::int32_t, PageNotification> active_;
  std::map<std::int32_t, PageNotification> pending_;
  int next_serial_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  std::mutex due_mutex_;  // guards due_, due_changed_
  std::condition_variable_any due_cv_;
  std::optional<std::chrono::system_clock::time_point> due_;  // the earliest pending time
  bool due_changed_ = false;
  std::jthread timer_;  // started with the first pending notification
};

}  // namespace novra::shell
