/*
 * Counts changes and calls the subscribers' callbacks on each one, under a single mutex. A
 * Subscription keeps a plain pointer to its counter and unsubscribes when destroyed, so the
 * counter must outlive it.
 */
#include "novra-net/change_counter.hpp"

#include <utility>

namespace novra::net {

ChangeCounter::Subscription::Subscription(Subscription&& other) noexcept
    : counter_(std::exchange(other.counter_, nullptr)), id_(other.id_), snapshot_(other.snapshot_) {}

ChangeCounter::Subscription::~Subscription() {
  if (counter_) counter_->unsubscribe(id_);
}

std::uint64_t ChangeCounter::value() const {
  std::lock_guard lock(mutex_);
  return value_;
}

ChangeCounter::Subscription ChangeCounter::subscribe(std::function<void()> on_change) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(on_change));
  // The value is read under the same lock that added the listener, so no change can fall between
  // snapshot and first callback.
  return Subscription(this, id, value_);
}

void ChangeCounter::mark_changed() {
  std::lock_guard lock(mutex_);
  ++value_;
  // The mutex is not recursive: a callback must not call this counter or end one of its
  // subscriptions on this thread.
  for (auto& [id, on_change] : listeners_) on_change();
}

void ChangeCounter::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

}  // namespace novra::net
