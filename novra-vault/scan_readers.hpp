#pragma once
// The threads that read a root's files during a scan (their metadata after
// the walk, then their content), started once for the root and handed one
// job after another: starting and joining a thread per core for every
// chunk of files cost a first scan of small files more than reading them,
// most of all on a busy machine where each new thread waits to run.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace novra::vault {

class ScanReaders {
 public:
  // `helpers` threads beside the caller's own.
  explicit ScanReaders(std::size_t helpers);
  ~ScanReaders();
  ScanReaders(const ScanReaders&) = delete;
  ScanReaders& operator=(const ScanReaders&) = delete;

  // Calls `work` once for each of 0 .. count-1, on the helpers and the
  // calling thread, and returns when all calls have returned. Once `stop`
  // answers true no further call starts. The first exception of a call is
  // thrown again here, and no call starts after it.
  void for_each(std::size_t count, const std::function<void(std::size_t)>& work,
                const std::function<bool()>& stop);

  // Calls `work` once for each of 0 .. count-1 on the helpers, and `take`
  // for each on the calling thread in order, each once its `work` has
  // returned; the caller also does the work of an index no helper has taken
  // by its turn. `work(i)` starts only once `take(i - window)` has returned,
  // so the two may share `window` slots, and the helpers go on working
  // while `take` runs. `take` answers false to end early: no further work
  // starts. An exception of `work(i)` is thrown again at i's turn, one of
  // `take` at once; either way once the helpers have left the job.
  void in_order(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& work,
                const std::function<bool(std::size_t)>& take);

 private:
  void drain();
  void helper_loop();
  // Hands `work` to the helpers, one call each, then `own` runs here; returns
  // once both have, throwing the first exception of either.
  void beside(const std::function<void(std::size_t)>& work, const std::function<void()>& own);

  std::mutex mutex_;  // guards the job fields below, active_, closing_ and failure_
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::size_t generation_ = 0;
  std::size_t count_ = 0;
  const std::function<void(std::size_t)>* work_ = nullptr;  // none between jobs
  const std::function<bool()>* stop_ = nullptr;
  std::size_t active_ = 0;
  bool closing_ = false;
  std::exception_ptr failure_;
  std::atomic<std::size_t> next_{0};
  std::vector<std::jthread> threads_;
};

}  // namespace novra::vault
