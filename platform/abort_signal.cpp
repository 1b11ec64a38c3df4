/*
 * Lets one thread end another's sleep early: source and signals share one State, which lives as
 * long as any of them holds it.
 */
#include "platform/abort_signal.hpp"

namespace novra::platform {

bool AbortSignal::aborted() const {
  std::lock_guard lock(state_->mutex);
  return state_->aborted;
}

bool AbortSignal::sleep_until(Clock::time_point deadline) const {
  std::unique_lock lock(state_->mutex);
  return !state_->clock.wait_until(lock, state_->changed, deadline, [this] { return state_->aborted; });
}

bool AbortSignal::sleep_for(Clock::duration duration) const {
  return sleep_until(state_->clock.now() + duration);
}

Clock& AbortSignal::clock() const { return state_->clock; }

AbortSource::AbortSource(Clock& clock) : state_(std::make_shared<AbortSignal::State>(clock)) {}

void AbortSource::abort() {
  std::lock_guard lock(state_->mutex);
  // Set under the mutex, so it cannot slip between a sleeper's check and its wait. Nothing sets it
  // back to false.
  state_->aborted = true;
  state_->changed.notify_all();
}

bool AbortSource::aborted() const {
  std::lock_guard lock(state_->mutex);
  return state_->aborted;
}

}  // namespace novra::platform
