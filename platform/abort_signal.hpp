#pragma once
// Cooperative cancellation: the owner of an AbortSource aborts, the work holding
// its AbortSignal notices at its next check or wakes from its sleep.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/clock.hpp"

namespace novra::platform {

class AbortSignal {
 public:
  bool aborted() const;
  // Sleeps on `clock` until `deadline`; false when woken by an abort.
  bool sleep_until(Clock::time_point deadline) const;
  bool sleep_for(Clock::duration duration) const;
  Clock& clock() const;

 private:
  friend class AbortSource;
  struct State {
    explicit State(Clock& c) : clock(c) {}
    Clock& clock;
    mutable std::mutex mutex;  // guards aborted
    std::condition_variable changed;
    bool aborted = false;
  };
  explicit AbortSignal(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class AbortSource {
 public:
  explicit AbortSource(Clock& clock = steady_clock());
  void abort();
  bool aborted() const;
  AbortSignal signal() const { return AbortSignal(state_); }

 private:
  std::shared_ptr<AbortSignal::State> state_;
};

}  // namespace novra::platform
