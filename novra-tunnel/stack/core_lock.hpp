#pragma once
// lwIP keeps one global stack per process; every call into it, from the
// stack's own thread or from a caller's, runs under this lock (lwIP's core
// locking, with a mutex condition variables can wait on).
#include <mutex>

namespace novra::tunnel::stack {

std::mutex& core_mutex();
using CoreLock = std::unique_lock<std::mutex>;

}  // namespace novra::tunnel::stack
