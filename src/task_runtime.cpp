#include "src/task_runtime.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace novra::app {
namespace {

class ThreadPoolRuntime final : public TaskRuntime {
 public:
  ThreadPoolRuntime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}
  ~ThreadPoolRuntime() override {
    workers_.join();
    blocking_.join();
  }

  void spawn(std::function<void()> task) override { boost::asio::post(workers_, guarded(std::move(task))); }
  void spawn_blocking(std::function<void()> task) override {
    boost::asio::post(blocking_, guarded(std::move(task)));
  }

 private:
  static std::function<void()> guarded(std::function<void()> task) {
    return [task = std::move(task)] {
      try {
        task();
      } catch (...) {
      }
    };
  }

  boost::asio::thread_pool workers_;
  boost::asio::thread_pool blocking_;
};

}  // namespace

std::unique_ptr<TaskRuntime> make_thread_pool_runtime(std::size_t workers, std::size_t blocking) {
  return std::make_unique<ThreadPoolRuntime>(std::max<std::size_t>(workers, 1), std::max<std::size_t>(blocking, 1));
}

TaskRuntime& default_task_runtime() {
  // Lives until the process ends: tasks may still run while statics are torn down.
  static TaskRuntime* runtime =
      make_thread_pool_runtime(std::max(2u, std::thread::hardware_concurrency()), 64).release();
  return *runtime;
}

}  // namespace novra::app
