#pragma once
// lwIP keeps one global stack per process; every call into it, from the
// stack's own thread or from a caller's, runs under this lock (lwIP's core
// locking, with a mutex condition variables can wait on).
//
// The packets the stack sends while a holder has the lock wait in a queue
// and leave together when the holder lets go of it: one hand-over to the
// device for a burst of segments, made outside the lock so that the next
// holder already runs the stack, and in the order the stack made them.
#include <mutex>

namespace novra::tunnel::stack {

std::mutex& core_mutex();

class CoreLock {
 public:
  explicit CoreLock(std::mutex& m) : lock_(m) {}
  ~CoreLock() {
    if (lock_.owns_lock()) unlock();
  }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;

  void lock() { lock_.lock(); }
  // Lets go of the lock and sends what the stack queued under it.
  void unlock();
  // Sends what is queued (letting go of the lock meanwhile); a holder calls
  // it before it waits on `raw()`, so that nothing waits with it.
  void send_queued();
  std::unique_lock<std::mutex>& raw() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace novra::tunnel::stack
