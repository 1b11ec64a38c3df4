// The notification centre against a notifier double that records what it
// was asked to show and lets the test report what became of it, as the
// desktop's server would.
#include "shell/operations/notification_centre.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace novra::shell {
namespace {

// Keeps the event callbacks beside each notification, so a test can report on an earlier one after
// a later one was shown. The plain notify fails on purpose: a centre that went that way would
// return an error.
class RecordingNotifier : public Notifier {
 public:
  std::expected<void, ShellError> notify(const std::string& title, const std::string&) override {
    return std::unexpected(ShellError{"only page notifications here: " + title});
  }
  std::expected<void, ShellError> show(const Notification& n, NotificationEvents events) override {
    // Refusing comes before recording, so a refused notification leaves nothing in shown.
    if (refuse) return std::unexpected(ShellError{"the server is gone"});
    shown.push_back({n, std::move(events)});
    return {};
  }
  void close(std::int32_t id) override { closed.push_back(id); }

  struct Shown {
    Notification n;
    NotificationEvents events;
  };
  std::vector<Shown> shown;
  std::vector<std::int32_t> closed;
  bool refuse = false;
};

class RecordingPort : public ChannelPort {
 public:
  void send(std::uint64_t channel_id, std::string json_text) override {
    std::lock_guard lock(mutex);
    // Parsing here makes malformed text throw at once and lets the tests compare values, not
    // spelling.
    sent.emplace_back(channel_id, nlohmann::json::parse(json_text));
  }
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, nlohmann::json>> sent;
};

// The main thread's queue: the timer thread posts, the test runs.
struct MainQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;

  void post(std::function<void()> w) {
    {
      std::lock_guard lock(mutex);
      work.push_back(std::move(w));
    }
    // Notifying after the inner scope has released the mutex spares the woken thread from blocking
    // on it again.
    cv.notify_all();
  }
  // Runs at most one piece of work, on the calling thread, and returns false if none came in time.
  // The predicate also catches work posted before the wait began.
  bool run_one(std::chrono::seconds within) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, within, [this] { return !work.empty(); })) return false;
    auto w = std::move(work.front());
    work.pop_front();
    // The work runs unlocked because it may post again, and a std::mutex must not be locked twice
    // by one thread.
    lock.unlock();
    w();
    return true;
  }
};

// The centre is declared last so that it is destroyed first: its callbacks reach the notifier and
// the queue through this, and it holds the listeners, so all three have to outlive it.
struct Fixture {
  RecordingNotifier notifier;
  MainQueue main;
  EventListeners listeners;
  NotificationCentre centre{[this]() -> Notifier& { return notifier; },
                            [this](std::function<void()> w) { main.post(std::move(w)); }, listeners};
};

// Leaves the time unset, which makes the notification show at once. The id and title go into both
// shown and fields and must agree.
PageNotification note(std::int32_t id, std::string title) {
  PageNotification n;
  n.shown.id = id;
  n.shown.title = title;
  n.fields = {{"id", id}, {"title", title}};
  return n;
}

// Keeps the list's order, so comparing the result also checks the order. Each entry needs a
// numeric id.
std::vector<int> ids(const nlohmann::json& list) {
  std::vector<int> out;
  for (const auto& n : list) out.push_back(n["id"]);
  return out;
}

// Both notifications carry id 5, so the id alone cannot tell whose report came in; it has to be
// tied to the particular showing.
TEST(NotificationCentre, AReplacedNotificationIsNotEndedByItsPredecessorsReport) {
  Fixture f;
  ASSERT_TRUE(f.centre.notify(note(5, "first")).has_value());
  ASSERT_TRUE(f.centre.notify(note(5, "second")).has_value());
  ASSERT_EQ(f.notifier.shown.size(), 2u);
  EXPECT_EQ(f.centre.active()[0]["title"], "second");
  f.notifier.shown[0].events.closed();  // the server's late word on the first
  EXPECT_EQ(ids(f.centre.active()), (std::vector<int>{5}));
  f.notifier.shown[1].events.closed();
  EXPECT_EQ(f.centre.active(), nlohmann::json::array());
  // Removing one the desktop already closed asks nothing of it.
  EXPECT_FALSE(f.centre.remove_active(5));
  // This covers the whole test, so replacing the first notification did not ask for a close
  // either.
  EXPECT_TRUE(f.notifier.closed.empty());
}

TEST(NotificationCentre, ActionsReachTheFamilysListenersAndNotThePagesEvents) {
  Fixture f;
  auto port = std::make_shared<RecordingPort>();
  // The two listeners differ only in event name and channel, so the channel number, 41 or 42,
  // tells which one was reached.
  f.listeners.add({0, "plugin:notification|actionPerformed", "main", std::nullopt, port, 41});
  f.listeners.add({0, "actionPerformed", "main", std::nullopt, port, 42});
  ASSERT_TRUE(f.centre.notify(note(3, "render")).has_value());
  f.notifier.shown[0].events.action("open");
  ASSERT_EQ(port->sent.size(), 1u);
  EXPECT_EQ(port->sent[0].first, 41u);
  EXPECT_EQ(port->sent[0].second["payload"],
            (nlohmann::json{{"actionId", "open"}, {"notification", {{"id", 3}, {"title", "render"}}}}));
}

TEST(NotificationCentre, PendingNotificationsWaitForTheirTime) {
  Fixture f;
  auto in = [](int ms) { return std::chrono::system_clock::now() + std::chrono::milliseconds(ms); };
  auto later = note(1, "later");
  later.at = in(3'600'000);
  auto soon = note(2, "soon");
  // The 200 ms must outlast the checks on active and pending below, or 2 could already be due when
  // they run.
  soon.at = in(200);
  auto past = note(3, "past");
  past.at = in(-1000);
  ASSERT_TRUE(f.centre.notify(std::move(later)).has_value());
  ASSERT_TRUE(f.centre.notify(std::move(soon)).has_value());
  ASSERT_TRUE(f.centre.notify(std::move(past)).has_value());
  EXPECT_EQ(ids(f.centre.active()), (std::vector<int>{3})) << "a time already gone shows at once";
  EXPECT_EQ(ids(f.centre.pending()), (std::vector<int>{1, 2}));
  // Showing 2 takes a turn of the main queue, run here by the test. The wait ends as soon as work
  // is posted, so ten seconds is a limit and not a delay.
  ASSERT_TRUE(f.main.run_one(std::chrono::seconds(10))) << "the timer never fired";
  EXPECT_EQ(ids(f.centre.active()), (std::vector<int>{2, 3}));
  EXPECT_EQ(ids(f.centre.pending()), (std::vector<int>{1}));
  // A cancelled one is never shown; the one an hour away keeps the timer
  // waiting, and the centre still stops it at once when it goes.
  EXPECT_TRUE(f.centre.cancel(1));
  // The first cancel already took 1 off the pending list, so a repeat finds nothing.
  EXPECT_FALSE(f.centre.cancel(1));
  EXPECT_EQ(f.centre.pending(), nlohmann::json::array());
}

TEST(NotificationCentre, WhatTheDesktopRefusesIsNotActive) {
  Fixture f;
  f.notifier.refuse = true;
  auto r = f.centre.notify(note(1, "x"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the server is gone");
  EXPECT_EQ(f.centre.active(), nlohmann::json::array());
  // The refused notification had id 1, and 1 is still handed out: a failed show does not use up
  // its id.
  EXPECT_EQ(f.centre.fresh_id(), 1);
}

}  // namespace
}  // namespace novra::shell
