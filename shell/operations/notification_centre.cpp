/*
 * Shows notifications through the notifier, at once or when their time comes, and keeps what pages
 * can list. notify puts a later one in pending_ and reschedule hands the earliest time to the
 * timer thread, which posts show_due back to the main thread; show then moves it to active_. The
 * timer thread touches just due_ and due_changed_, under due_mutex_, so the maps need no lock.
 * Callbacks hold alive_ weakly and do nothing once the centre is going away.
 */
#include "shell/operations/notification_centre.hpp"

#include <algorithm>

namespace novra::shell {

NotificationCentre::NotificationCentre(std::function<Notifier&()> notifier, Post post, EventListeners& listeners)
    : notifier_(std::move(notifier)), post_(std::move(post)), listeners_(listeners) {}

// The flag goes down first, so work already posted finds it false. The thread is joined here
// because it uses the mutex, the condition variable and post_.
NotificationCentre::~NotificationCentre() {
  *alive_ = false;
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
}

void NotificationCentre::create_channel(NotificationChannel channel) {
  auto it = std::find_if(channels_.begin(), channels_.end(), [&](const auto& c) { return c.id == channel.id; });
  // Replacing in place keeps the channel's position in the list.
  if (it != channels_.end()) *it = std::move(channel);
  else channels_.push_back(std::move(channel));
}

bool NotificationCentre::delete_channel(std::string_view id) {
  return std::erase_if(channels_, [&](const auto& c) { return c.id == id; }) > 0;
}

const NotificationChannel* NotificationCentre::channel(std::string_view id) const {
  for (const auto& c : channels_)
    if (c.id == id) return &c;
  return nullptr;
}

nlohmann::json NotificationCentre::channels() const {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& c : channels_) out.push_back(c.fields);
  return out;
}

void NotificationCentre::register_action_types(std::vector<NotificationActionType> types) {
  for (auto& t : types) {
    // A type registered again moves to the end, and of two with the same id in one call the later
    // wins.
    std::erase_if(action_types_, [&](const auto& known) { return known.id == t.id; });
    action_types_.push_back(std::move(t));
  }
}

const NotificationActionType* NotificationCentre::action_type(std::string_view id) const {
  for (const auto& t : action_types_)
    if (t.id == id) return &t;
  return nullptr;
}

std::int32_t NotificationCentre::fresh_id() const {
  // The lowest free number from 1 up: with 1 and 2 active and 4 pending, the answer is 3.
  std::int32_t id = 1;
  while (active_.contains(id) || pending_.contains(id)) ++id;
  return id;
}

std::expected<void, ShellError> NotificationCentre::notify(PageNotification n) {
  const std::int32_t id = n.shown.id;
  // The waiting one under this id is dropped first, and the timer must forget its time.
  if (pending_.erase(id)) reschedule();
  // A time that has already passed counts as now.
  if (n.at && *n.at > std::chrono::system_clock::now()) {
    pending_[id] = std::move(n);
    reschedule();
    return {};
  }
  return show(std::move(n));
}

std::expected<void, ShellError> NotificationCentre::show(PageNotification n) {
  const std::int32_t id = n.shown.id;
  NotificationEvents events;
  // Each report names the notification it was shown as: one that has since
  // been replaced under the same id is not the one that closed.
  n.serial = ++next_serial_;
  events.closed = [this, alive = std::weak_ptr<bool>(alive_), id, serial = n.serial] {
    if (auto a = alive.lock(); !a || !*a) return;
    auto it = active_.find(id);
    // If id 5 was shown as serial 1 and then as serial 2, a late report for 1 finds 2 and leaves
    // it listed.
    if (it != active_.end() && it->second.serial == serial) active_.erase(it);
  };
  events.action = [this, alive = std::weak_ptr<bool>(alive_), id](const std::string& action_id) {
    if (auto a = alive.lock(); !a || !*a) return;
    auto it = active_.find(id);
    // When the entry has already gone, listeners still get the id, as in {"id": 5}.
    nlohmann::json notification = it != active_.end() ? it->second.fields : nlohmann::json{{"id", id}};
    listeners_.deliver("plugin:notification|actionPerformed",
                       nlohmann::json{{"actionId", action_id}, {"notification", notification}}.dump(
                           -1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  // Listed as active only after the notifier accepted it, so a failed showing adds no entry.
  if (auto r = notifier_().show(n.shown, std::move(events)); !r) return r;
  active_[id] = std::move(n);
  return {};
}

namespace {
nlohmann::json listed(const std::map<std::int32_t, PageNotification>& from) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [_, n] : from) out.push_back(n.fields);
  return out;
}
}  // namespace

nlohmann::json NotificationCentre::active() const { return listed(active_); }
nlohmann::json NotificationCentre::pending() const { return listed(pending_); }

bool NotificationCentre::remove_active(std::int32_t id) {
  // The entry goes before the notifier is told, so a closed report that follows finds nothing to
  // erase.
  if (!active_.erase(id)) return false;
  notifier_().close(id);
  return true;
}

bool NotificationCentre::cancel(std::int32_t id) {
  if (!pending_.erase(id)) return false;
  reschedule();
  return true;
}

void NotificationCentre::show_due() {
  const auto now = std::chrono::system_clock::now();
  // Due ones are taken out of pending_ before the first is shown, so the walk is over when the
  // notifier runs. They are shown in order of id, not of time.
  std::vector<PageNotification> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.at && *it->second.at <= now) {
      due.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // A notification that cannot be shown when its time comes has no page
  // left to hear about it; it is dropped.
  for (auto& n : due) (void)show(std::move(n));
  // Needed even when nothing was due: the timer cleared due_ before posting, so without this the
  // remaining ones would never come up.
  reschedule();
}

void NotificationCentre::reschedule() {
  std::optional<std::chrono::system_clock::time_point> earliest;
  for (const auto& [_, n] : pending_)
    if (n.at && (!earliest || *n.at < *earliest)) earliest = n.at;
  {
    std::lock_guard lock(due_mutex_);
    due_ = earliest;
    due_changed_ = true;
  }
  due_cv_.notify_all();
  // due_ is set before the thread starts, so its first pass sees the time. The thread then serves
  // later times too.
  if (earliest && !timer_.joinable()) timer_ = std::jthread([this](std::stop_token stop) { run_timer(stop); });
}

void NotificationCentre::run_timer(std::stop_token stop) {
  std::unique_lock lock(due_mutex_);
  while (!stop.stop_requested()) {
    // Cleared under the lock just before due_ is read, so a change made while the lock was open
    // below is seen by that read.
    due_changed_ = false;
    if (!due_) {
      due_cv_.wait(lock, stop, [this] { return due_changed_; });
      continue;
    }
    // True means the time was changed and has to be read again; false means it was reached or a
    // stop was asked for.
    if (due_cv_.wait_until(lock, stop, *due_, [this] { return due_changed_; })) continue;
    if (stop.stop_requested()) return;
    // Emptied so the loop waits for reschedule instead of posting again at once.
    due_.reset();
    // The lock is released while posting, because show_due takes the same mutex through
    // reschedule.
    lock.unlock();
    post_([this, alive = std::weak_ptr<bool>(alive_)] {
      if (auto a = alive.lock(); a && *a) show_due();
    });
    lock.lock();
  }
}

}  // namespace novra::shell
