/*
 * Starts a thread by moving its body to the heap and handing the pointer to run_body, which owns
 * and frees it, so the caller may return before the thread runs. A failed start comes back as an
 * io error.
 */
#include "novra-ingest/thread.hpp"

#include <cstring>
#include <memory>

namespace novra::ingest {
namespace {

constexpr std::size_t kStackBytes = 2u << 20;

void* run_body(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  try {
    (*body)();
  } catch (...) {
    // A lane's fault ends only that lane; the job thread still finishes the job.
  }
  return nullptr;
}

}  // namespace

std::expected<pthread_t, novra::caps::CapError> ingest_thread_start(const std::optional<std::string>& name,
                                                          std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(novra::caps::CapError::io(std::strerror(rc)));
  pthread_attr_setstacksize(&attr, kStackBytes);
  auto* heap = new std::function<void()>(std::move(body));
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, run_body, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread took ownership, so the body is freed here.
    delete heap;
    return std::unexpected(novra::caps::CapError::io(std::strerror(rc)));
  }
  // Linux refuses a longer name instead of cutting it.
  if (name) pthread_setname_np(thread, name->substr(0, 15).c_str());
  return thread;
}

}  // namespace novra::ingest
