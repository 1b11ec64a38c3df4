#include "testing/fifo_guard.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace novra::testing {

void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string() + " failed");
}

bool returns_without_a_writer(const std::filesystem::path& fifo, const std::function<void()>& reader) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool released = false;
  std::thread guard([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
    released = true;
    // A reader blocked in open() wakes up once a writer opens; one that is
    // blocked in read() wakes up when that writer closes again. Until a
    // reader has the FIFO open, opening it to write fails (ENXIO).
    while (!changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  });
  reader();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  guard.join();
  return !released;
}

}  // namespace novra::testing
