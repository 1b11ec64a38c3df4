/*
 * Keeps a set of helper threads and lends them to one job at a time. A job is published under the
 * mutex with a new generation number; helpers that wake join it and claim indexes from a shared
 * counter. The caller returns only when no thread is active in the job, so its callbacks may live
 * on its stack. Ordered delivery is built on top, with helpers working ahead while the caller
 * takes results in sequence.
 */
#include "novra-vault/scan_readers.hpp"

#include <algorithm>
#include <utility>

namespace novra::vault {

ScanReaders::ScanReaders(std::size_t helpers) {
  threads_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper_loop(); });
}

ScanReaders::~ScanReaders() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so a helper about to sleep cannot miss it.
    closing_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void ScanReaders::drain() {
  // The index is claimed before stop is asked, so one claimed as stop turns true is left undone.
  for (std::size_t i = next_++; i < count_ && !(*stop_)(); i = next_++) {
    try {
      (*work_)(i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      // Moves the counter to the end so that no thread claims more; indexes already claimed still
      // finish.
      next_ = count_;
    }
  }
}

void ScanReaders::helper_loop() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // The generation keeps a helper from joining the same job twice, and the null check from
      // joining one that is over.
      wake_.wait(lock, [&] { return closing_ || (work_ && generation_ != seen); });
      if (closing_) return;
      seen = generation_;
      // Raised under the same lock as the check above, so the caller's wait for zero cannot
      // overlook a helper that has joined.
      ++active_;
    }
    drain();
    {
      std::lock_guard lock(mutex_);
      if (--active_ == 0) idle_.notify_all();
    }
  }
}

void ScanReaders::for_each(std::size_t count, const std::function<void(std::size_t)>& work,
                           const std::function<bool()>& stop) {
  if (count == 0) return;
  {
    std::lock_guard lock(mutex_);
    count_ = count;
    work_ = &work;
    stop_ = &stop;
    failure_ = nullptr;
    next_ = 0;
    ++generation_;
    ++active_;  // the caller's own share
  }
  // A single index is left to the caller, which is cheaper than waking threads.
  if (count > 1) wake_.notify_all();
  drain();
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    --active_;
    idle_.wait(lock, [&] { return active_ == 0; });
    // A helper that wakes from now on finds no job and waits for the next.
    work_ = nullptr;
    stop_ = nullptr;
    failure = std::exchange(failure_, nullptr);
  }
  // Thrown only after the job is cleared, so the readers can be used again.
  if (failure) std::rethrow_exception(failure);
}

void ScanReaders::beside(const std::function<void(std::size_t)>& work, const std::function<void()>& own) {
  static const std::function<bool()> never = [] { return false; };
  {
    std::lock_guard lock(mutex_);
    // There is one index per helper, but indexes are not tied to threads. The caller claims none,
    // so an index no helper has claimed when own ends may never run.
    count_ = threads_.size();
    work_ = &work;
    stop_ = &never;
    failure_ = nullptr;
    next_ = 0;
    ++generation_;
    ++active_;  // the caller's own share
  }
  if (!threads_.empty()) wake_.notify_all();
  std::exception_ptr failure;
  try {
    own();
  } catch (...) {
    failure = std::current_exception();
  }
  {
    std::unique_lock lock(mutex_);
    --active_;
    idle_.wait(lock, [&] { return active_ == 0; });
    work_ = nullptr;
    stop_ = nullptr;
    // A failure of own comes before one of a helper.
    if (!failure) failure = failure_;
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

// Index i uses slot i % window. With a window of 4, index 5 shares slot 1 with index 1, so its
// helper waits while taken is 1 (5 >= 1 + 4) and goes on at 2, when index 1 has been taken.
void ScanReaders::in_order(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& work,
                           const std::function<bool(std::size_t)>& take) {
  if (count == 0) return;
  window = std::max<std::size_t>(window, 1);
  // A helper held back by the window is woken every `wake_step` takes, or
  // when the caller is about to wait, not at every take: waking a dozen
  // threads per entry costs more than the entries.
  const std::size_t wake_step = std::max<std::size_t>(1, window / 8);
  std::mutex mutex;  // guards the fields up to `next`
  std::condition_variable ready_wake;
  std::condition_variable space_wake;
  std::vector<char> ready(window, 0);
  std::vector<std::exception_ptr> failed(window);
  std::size_t taken = 0;  // take has returned for every index below
  bool closed = false;
  bool taker_waits = false;
  std::size_t helpers_wait = 0;
  std::atomic<std::size_t> next{0};

  auto run = [&](std::size_t i) {
    std::exception_ptr failure;
    try {
      work(i);
    } catch (...) {
      // Kept in the slot, so a failure reaches the caller when its index is due and earlier
      // results are still taken.
      failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    ready[i % window] = 1;
    failed[i % window] = std::move(failure);
    if (taker_waits) ready_wake.notify_one();
  };
  const std::function<void(std::size_t)> helper = [&](std::size_t) {
    for (;;) {
      const std::size_t i = next++;
      if (i >= count) return;
      {
        std::unique_lock lock(mutex);
        if (!closed && i >= taken + window) {
          ++helpers_wait;
          space_wake.wait(lock, [&] { return closed || i < taken + window; });
          --helpers_wait;
        }
        if (closed) return;
      }
      run(i);
    }
  };
  beside(helper, [&] {
    // Runs on return and on a throw alike. Without it, helpers waiting for space would sleep on
    // and beside would never see them idle.
    struct Close {
      std::mutex& mutex;
      bool& closed;
      std::condition_variable& wake;
      ~Close() {
        {
          std::lock_guard lock(mutex);
          closed = true;
        }
        wake.notify_all();
      }
    } close{mutex, closed, space_wake};
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t unclaimed = i;
      // Succeeds only if no helper has claimed i; the caller then does the work itself, so the job
      // completes even without helpers.
      if (next.compare_exchange_strong(unclaimed, i + 1)) run(i);
      std::unique_lock lock(mutex);
      taken = i;
      const std::size_t slot = i % window;
      // A helper may have claimed this very index and be held back by the window. It must be woken
      // before the caller waits for it, or both would sleep.
      if (helpers_wait > 0 && (i % wake_step == 0 || !ready[slot])) space_wake.notify_all();
      if (!ready[slot]) {
        taker_waits = true;
        ready_wake.wait(lock, [&] { return ready[slot] != 0; });
        taker_waits = false;
      }
      ready[slot] = 0;
      std::exception_ptr failure = std::exchange(failed[slot], nullptr);
      // take runs without the lock, so helpers can go on storing results meanwhile.
      lock.unlock();
      if (failure) std::rethrow_exception(failure);
      // False ends the job early; results already worked out beyond i are dropped.
      if (!take(i)) return;
    }
  });
}

}  // namespace novra::vault
