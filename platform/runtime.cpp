/*
 * Runs short work and timers on an io_context served by worker threads, and long or abortable work
 * on a separate pool. Timers wait in a map sorted by deadline; fire_due and arm_wake run on one
 * strand, which takes out the due ones, posts their work and sets a single wake-up for the next.
 * An atomic state decides whether a timer fires or is cancelled. Entry points hold
 * accepting_mutex_ shared while they post, and shutdown takes it exclusively to set stopping_, so
 * no post is halfway through when the teardown starts.
 */
#include "platform/runtime.hpp"

#include <cstdio>
#include <exception>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

namespace novra::platform {

// context is declared first because the guard, strand and timer are built from it and must be
// destroyed before it.
struct Runtime::Io {
  explicit Io(std::size_t blocking_threads)
      : work_guard(context.get_executor()),
        strand(context.get_executor()),
        wake(context),
        blocking(blocking_threads) {}

  boost::asio::io_context context;
  // Keeps run() from returning while the queue is empty; shutdown releases it.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_guard;
  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  boost::asio::steady_timer wake;  // used on the strand only
  boost::asio::thread_pool blocking;
};
namespace {

// An exception that left a handler would come out of io_context::run and end the process through
// its worker thread.
void run_guarded(const std::function<void()>& work, const char* what) {
  try {
    work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[platform] %s threw: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "[platform] %s threw\n", what);
  }
}

}  // namespace

bool TimerHandle::cancel() {
  if (!state_) return false;
  int expected = detail::TimerState::pending;
  // Only one side can move the state away from pending, so the winner alone touches work. A false
  // result means fired, or cancelled before; fired work may still be queued or running.
  if (!state_->state.compare_exchange_strong(expected, detail::TimerState::cancelled)) return false;
  state_->work = nullptr;  // let go of what it captured now, not at its deadline
  return true;
}

bool TimerHandle::pending() const { return state_ && state_->state.load() == detail::TimerState::pending; }

void TaskHandle::abort() const {
  if (state_) state_->source.abort();
}

// An empty handle counts as finished, so wait and wait_until return at once too.
bool TaskHandle::finished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void TaskHandle::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->finished.wait(lock, [this] { return state_->done; });
}

bool TaskHandle::wait_until(Clock::time_point deadline) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  // The deadline is measured on the clock of the task's signal, which need not follow real time.
  return state_->source.signal().clock().wait_until(lock, state_->finished, deadline, [this] { return state_->done; });
}

Runtime::Runtime(RuntimeOptions options)
    : clock_(options.clock ? *options.clock : steady_clock()),
      io_(std::make_unique<Io>(options.blocking_threads == 0 ? 1 : options.blocking_threads)),
      shutdown_source_(clock_) {
  if (clock_.jumps()) {
    clock_subscription_ = clock_.subscribe([this] {
      if (!stopping_) boost::asio::post(io_->strand, [this] { fire_due(); });
    });
  }
  // At least one worker is needed, or neither timers nor posted work would ever run.
  const std::size_t workers = options.worker_threads == 0 ? 1 : options.worker_threads;
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { io_->context.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(std::function<void()> work) {
  std::shared_lock accepting(accepting_mutex_);
  if (stopping_) return;
  boost::asio::post(io_->context, [work = std::move(work)] { run_guarded(work, "posted work"); });
}

void Runtime::post_blocking(std::function<void()> work) {
  std::shared_lock accepting(accepting_mutex_);
  if (stopping_) return;
  boost::asio::post(io_->blocking, std::move(work));
}

TimerHandle Runtime::call_at(Clock::time_point deadline, std::function<void()> work) {
  auto state = std::make_shared<detail::TimerState>();
  state->work = std::move(work);
  std::shared_lock accepting(accepting_mutex_);
  if (stopping_) {
    state->state = detail::TimerState::cancelled;
    state->work = nullptr;
    return TimerHandle(state);
  }
  {
    std::lock_guard lock(timers_mutex_);
    timers_.emplace(deadline, state);
  }
  // The new timer may be due already or earlier than the current wake-up; fire_due handles both,
  // as it ends by arming again.
  boost::asio::post(io_->strand, [this] { fire_due(); });
  return TimerHandle(state);
}

TimerHandle Runtime::call_after(Clock::duration delay, std::function<void()> work) {
  return call_at(clock_.now() + delay, std::move(work));
}

void Runtime::fire_due() {
  const auto now = clock_.now();
  // Due timers are collected under the lock and handled after it, so timers_mutex_ is not held
  // while they are posted.
  std::vector<std::shared_ptr<detail::TimerState>> due;
  {
    std::lock_guard lock(timers_mutex_);
    while (!timers_.empty() && timers_.begin()->first <= now) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  for (auto& state : due) {
    int expected = detail::TimerState::pending;
    // Cancelled timers stay in the map until their deadline and are skipped here.
    if (!state->state.compare_exchange_strong(expected, detail::TimerState::fired)) continue;
    // The work goes to the context rather than the strand, so a slow timer doesn't hold up the
    // others when there are several workers.
    boost::asio::post(io_->context, [state] {
      run_guarded(state->work, "timer");
      state->work = nullptr;
    });
  }
  arm_wake();
}

void Runtime::arm_wake() {
  // A clock that jumps wakes us through its subscription instead.
  if (clock_.jumps() || stopping_) return;
  Clock::time_point earliest;
  {
    std::lock_guard lock(timers_mutex_);
    if (timers_.empty()) {
      io_->wake.cancel();
      return;
    }
    earliest = timers_.begin()->first;
  }
  // Setting a new expiry cancels the wait before it, whose handler then gets an error and does
  // nothing.
  io_->wake.expires_at(earliest);
  io_->wake.async_wait(boost::asio::bind_executor(io_->strand, [this](const boost::system::error_code& error) {
    if (!error) fire_due();
  }));
}

TaskHandle Runtime::spawn_abortable(std::function<void(const AbortSignal&)> work) {
  auto state = std::make_shared<detail::TaskState>(clock_);
  {
    std::lock_guard lock(tasks_mutex_);
    // tasks_ holds weak references; dropping the expired ones on each spawn keeps the list from
    // growing without end.
    std::erase_if(tasks_, [](const auto& task) { return task.expired(); });
    // Listed before the stopping_ test, so that a task that is accepted is already there when
    // shutdown aborts the list.
    tasks_.push_back(state);
  }
  std::shared_lock accepting(accepting_mutex_);
  if (stopping_) {
    state->source.abort();
    state->done = true;
    return TaskHandle(state);
  }
  boost::asio::post(io_->blocking, [state, work = std::move(work)] {
    const AbortSignal signal = state->source.signal();
    run_guarded([&] { work(signal); }, "task");
    // run_guarded swallows exceptions, so done is set even when the work throws and wait() can't
    // hang on it. Setting it under the mutex keeps a waiter from missing the notification.
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->finished.notify_all();
  });
  return TaskHandle(state);
}

void Runtime::shutdown() {
  // A second caller waits here until the first has joined everything, then returns. The first call
  // must not come from a worker or pool thread, which would have to join itself.
  std::lock_guard once(shutdown_mutex_);
  {
    std::unique_lock closing(accepting_mutex_);
    if (stopping_.exchange(true)) return;
  }
  if (clock_subscription_) clock_.unsubscribe(clock_subscription_);
  shutdown_source_.abort();
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto& task : tasks_) {
      if (auto state = task.lock()) state->source.abort();
    }
  }
  {
    std::lock_guard lock(timers_mutex_);
    // Frees what pending timers captured and leaves those that have fired alone.
    for (auto& [deadline, state] : timers_) TimerHandle(state).cancel();
    timers_.clear();
  }
  // A pending wait would keep run() busy until its deadline. On the strand the cancel can't
  // overlap with arm_wake, which sets no new wait once stopping_ is true.
  boost::asio::post(io_->strand, [this] { io_->wake.cancel(); });
  io_->work_guard.reset();
  // Workers first finish what is already queued.
  for (auto& worker : workers_) worker.join();
  workers_.clear();
  // Abort is only a request, so this lasts until each running task returns.
  io_->blocking.join();
}

}  // namespace novra::platform
