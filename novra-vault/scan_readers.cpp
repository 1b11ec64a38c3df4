#include "novra-vault/scan_readers.hpp"

#include <utility>

namespace novra::vault {

ScanReaders::ScanReaders(std::size_t helpers) {
  threads_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper_loop(); });
}

ScanReaders::~ScanReaders() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  threads_.clear();  // joins
}

void ScanReaders::drain() {
  for (std::size_t i = next_++; i < count_ && !(*stop_)(); i = next_++) {
    try {
      (*work_)(i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      next_ = count_;
    }
  }
}

void ScanReaders::helper_loop() {
  std::size_t seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || (work_ && generation_ != seen); });
      if (closing_) return;
      seen = generation_;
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
  if (failure) std::rethrow_exception(failure);
}

}  // namespace novra::vault
