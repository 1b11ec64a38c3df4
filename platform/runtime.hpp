#pragma once
// The asynchronous runtime every subsystem shares: a Boost.Asio io_context run
// by a few worker threads for short work and I/O, a separate pool for work
// that blocks, timers and abortable tasks on an injectable clock. Asio itself
// stays in runtime.cpp: the header is included almost everywhere.
//
// Nothing thrown escapes a thread of the runtime: work that throws is caught
// at the thread's edge and reported on standard error (run_blocking hands the
// exception to its future instead). Work given to the runtime returns errors
// as values.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/abort_signal.hpp"
#include "platform/clock.hpp"

namespace novra::platform {

struct RuntimeOptions {
  std::size_t worker_threads = 2;
  std::size_t blocking_threads = 4;
  Clock* clock = nullptr;  // steady_clock() when null; must outlive the runtime
};

namespace detail {
struct TimerState {
  enum : int { pending, fired, cancelled };
  std::atomic<int> state{pending};
  std::function<void()> work;  // touched only by whoever moved `state` off pending
};
struct TaskState {
  explicit TaskState(Clock& clock) : source(clock) {}
  AbortSource source;
  mutable std::mutex mutex;  // guards done
  mutable std::condition_variable finished;
  bool done = false;
};
}  // namespace detail

class TimerHandle {
 public:
  TimerHandle() = default;
  // True when the timer had not fired; its work then never runs.
  bool cancel();
  bool pending() const;

 private:
  friend class Runtime;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TimerState> state_;
};

class TaskHandle {
 public:
  TaskHandle() = default;
  void abort() const;
  bool finished() const;
  void wait() const;
  // On the runtime's clock; false when the task is still running at the deadline.
  bool wait_until(Clock::time_point deadline) const;

 private:
  friend class Runtime;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // shutdown().
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() { return clock_; }

  // Short work on a worker thread. Ignored after shutdown.
  void post(std::function<void()> work);

  // Work that blocks, on the blocking pool. After shutdown the work is not
  // run and the future reports std::future_errc::broken_promise.
  template <typename F>
  auto run_blocking(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(work));
    auto future = task->get_future();
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Runs `work` on a worker thread once the clock reaches `deadline`.
  TimerHandle call_at(Clock::time_point deadline, std::function<void()> work);
  TimerHandle call_after(Clock::duration delay, std::function<void()> work);

  // Runs `work` on the blocking pool with a signal that abort() on the handle,
  // or the runtime's shutdown, sets. Sleeps through the signal follow the
  // runtime's clock. After shutdown the work is not run and the handle is
  // finished at once.
  TaskHandle spawn_abortable(std::function<void(const AbortSignal&)> work);

  // Aborted as shutdown begins, for blocking work that was not started as an
  // abortable task (a command waiting on a browser, say) to end early.
  AbortSignal shutdown_signal() const { return shutdown_source_.signal(); }

  // Aborts running tasks, drops timers that have not fired, lets work already
  // posted finish, and joins every thread. Calling it again does nothing.
  // Never call it (or destroy the runtime) from one of the runtime's threads:
  // it would wait for itself.
  void shutdown();

 private:
  struct Io;  // the io_context, its strand and wake timer, the blocking pool

  // Onto the blocking pool unless the runtime is stopping (the work is then
  // dropped, which breaks run_blocking's promise).
  void post_blocking(std::function<void()> work);
  void arm_wake();   // on the strand
  void fire_due();   // on the strand

  Clock& clock_;
  std::unique_ptr<Io> io_;
  std::vector<std::thread> workers_;
  std::uint64_t clock_subscription_ = 0;
  // Work is handed over under a shared lock and stopping_ is set under the
  // exclusive one, so nothing is posted to a pool that has been joined.
  std::shared_mutex accepting_mutex_;
  std::atomic<bool> stopping_{false};
  std::mutex shutdown_mutex_;  // one shutdown at a time
  AbortSource shutdown_source_;

  std::mutex timers_mutex_;  // guards timers_
  std::multimap<Clock::time_point, std::shared_ptr<detail::TimerState>> timers_;

  std::mutex tasks_mutex_;  // guards tasks_
  std::vector<std::weak_ptr<detail::TaskState>> tasks_;
};

}  // namespace novra::platform
