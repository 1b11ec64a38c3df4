#pragma once
// What the program's loopback endpoints keep to while they accept: a cap on
// open connections (past it a fresh one hears 503 and goes at once), a
// short limit for a connection to send its first complete request head, and
// a growing pause after a failed accept, so that running out of descriptors
// neither spins a thread nor ends the endpoint.
#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/system/error_code.hpp>

namespace novra::platform {

struct AcceptLimits {
  std::size_t max_connections = 64;
  // Seconds, not the idle limit: a connection that has not shown who it is
  // may not hold a descriptor for long.
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds backoff{50};
  std::chrono::milliseconds backoff_max{1000};
};

// Failures of one accept that leave the listening socket sound: out of
// descriptors or memory, or a connection that went away while queued.
bool accept_can_retry(const boost::system::error_code& ec);

// Over the cap: a short 503 the fresh socket takes at once and the end of
// sending; the caller then closes it, so the descriptor goes straight back.
void turn_away_busy(int socket_fd);

// The pause before the next accept after failures, doubled per failure up
// to the limit's most; a success starts it again from the least.
class AcceptBackoff {
 public:
  explicit AcceptBackoff(const AcceptLimits& limits) : least_(limits.backoff), most_(limits.backoff_max), next_(least_) {}
  // The pause to take now; true in `first` for the first of a run of failures.
  std::chrono::milliseconds failed(bool& first);
  // True when this success ended a run of failures.
  bool succeeded();

 private:
  std::chrono::milliseconds least_, most_, next_;
  bool failing_ = false;
};

// Open connections of one endpoint, counted from any thread: a slot is taken
// when a connection is accepted and given back when it ends.
class ConnectionCount {
 public:
  explicit ConnectionCount(std::size_t most) : most_(most) {}
  // False, and nothing taken, when the cap is reached.
  bool take();
  void give_back() { open_.fetch_sub(1); }
  std::size_t open() const { return open_.load(); }

 private:
  const std::size_t most_;
  std::atomic<std::size_t> open_{0};
};

}  // namespace novra::platform
