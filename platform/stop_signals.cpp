/*
 * Turns SIGTERM and SIGINT into calls of on_signal on an ordinary thread: the handler writes the
 * signal number to a pipe and the thread reads it. The handler finds the pipe through one global,
 * which serves one live StopSignals at a time.
 */
#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>

namespace novra::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT};
// No signal has the number 0, so this byte can mean "end the thread".
constexpr unsigned char kStop = 0;

// The write end, read by the handler: a signal handler reaches nothing else.
std::atomic<int> g_write_fd{-1};

extern "C" void on_stop_signal(int number) {
  // The handler may interrupt code that is about to read errno.
  const int saved = errno;
  const int fd = g_write_fd.load();
  const unsigned char byte = static_cast<unsigned char>(number);
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved;
}

void write_byte(int fd, unsigned char byte) {
  while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

StopSignals::StopSignals(std::function<void(int)> on_signal) {
  int fds[2];
  // Without a pipe no thread starts and no handler is installed, and the destructor then returns
  // early.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_end_.reset(fds[0]);
  g_write_fd.store(fds[1]);
  thread_ = std::thread([fd = read_end_.get(), on_signal = std::move(on_signal)] {
    for (;;) {
      unsigned char byte = kStop;
      const ssize_t n = ::read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || byte == kStop) return;
      on_signal(byte);
    }
  });
  // Installed last, when the descriptor is published and the reader exists.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
}

StopSignals::~StopSignals() {
  if (!thread_.joinable()) return;
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Default actions come back before the descriptor is withdrawn. The stop byte must precede
  // join(), since the thread may be blocked in read(); signals queued earlier are still delivered
  // first.
  for (int number : kSignals) ::sigaction(number, &action, nullptr);
  const int fd = g_write_fd.exchange(-1);
  write_byte(fd, kStop);
  thread_.join();
  ::close(fd);
}

}  // namespace novra::platform
