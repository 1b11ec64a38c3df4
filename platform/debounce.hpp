#pragma once
// Work that runs once things have been quiet for a while: each poke() starts
// the quiet period again, and the work runs on the runtime when it passes,
// timed by the runtime's clock. Dropping the debounce, or shutting the
// runtime down, drops a pending run.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime.hpp"

namespace novra::platform {

class Debounce {
 public:
  // `runtime` must outlive the debounce.
  Debounce(Runtime& runtime, Clock::duration quiet, std::function<void()> work);
  ~Debounce();
  Debounce(const Debounce&) = delete;
  Debounce& operator=(const Debounce&) = delete;

  // Any thread.
  void poke();
  void cancel();

 private:
  struct State {
    std::function<void()> work;
    std::mutex mutex;  // guards timer
    TimerHandle timer;
  };
  Runtime& runtime_;
  Clock::duration quiet_;
  std::shared_ptr<State> state_;
};

}  // namespace novra::platform
