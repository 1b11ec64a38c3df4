#include "platform/debounce.hpp"

namespace novra::platform {

Debounce::Debounce(Runtime& runtime, Clock::duration quiet, std::function<void()> work)
    : runtime_(runtime), quiet_(quiet), state_(std::make_shared<State>()) {
  state_->work = std::move(work);
}

Debounce::~Debounce() { cancel(); }

void Debounce::poke() {
  std::lock_guard lock(state_->mutex);
  state_->timer.cancel();
  // Weak: a timer that fires after the debounce is gone does nothing.
  state_->timer = runtime_.call_after(quiet_, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) state->work();
  });
}

void Debounce::cancel() {
  std::lock_guard lock(state_->mutex);
  state_->timer.cancel();
}

}  // namespace novra::platform
