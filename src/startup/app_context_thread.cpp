/*
 * Runs the builder on a thread with a larger stack and blocks until it ends. The Job on the
 * caller's stack carries the builder in and the result or failure out.
 */
#include "src/startup/app_context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

namespace novra::app::startup {
namespace {

struct Job {
  const std::function<ui::AppContext()>* build;
  std::optional<ui::AppContext> result;
  bool failed = false;
};

// An exception that left a thread's start function would end the program, so it is turned into a
// flag here.
void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    job->result = (*job->build)();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

std::optional<ui::AppContext> build_app_context_on_large_stack(const std::function<ui::AppContext()>& build) {
  Job job{&build, std::nullopt, false};
  pthread_attr_t attr;
  pthread_t thread;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kConfigStackBytes) != 0 ||
      pthread_create(&thread, &attr, run_job, &job) != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  // The thread works on this function's locals, so it must have ended before job is read or goes
  // out of scope.
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) {
    std::fprintf(stderr, "novra: the generated application context failed during its creation\n");
    std::fflush(stderr);
    return std::nullopt;
  }
  return std::move(job.result);
}

}  // namespace novra::app::startup
