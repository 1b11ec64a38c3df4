#pragma once
// A private X server for window tests: Xvfb picks a free display number and
// reports it on a pipe; DISPLAY points at it while the object lives.
//
// The server itself lives as long as the test program: GTK opens its display
// once per process and ends the process when that display goes away, so a
// server per test would end the program at the second window test of a run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace novra::shell::testing {

class XvfbDisplay {
 public:
  XvfbDisplay() {
    const std::string& shared = server().display;
    if (shared.empty()) return;
    display_ = shared;
    if (const char* old = std::getenv("DISPLAY")) saved_ = old;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  ~XvfbDisplay() {
    if (display_.empty()) return;
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
    else ::unsetenv("DISPLAY");
  }
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  struct Server {
    pid_t pid = -1;
    std::string display;

    Server() {
      int fds[2];
      if (::pipe(fds) != 0) return;
      pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        // Nothing of the test's output streams: a test that crashes must not
        // leave its runner waiting on a pipe the server still holds open.
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x960x24", "-nolisten", "tcp",
                 "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(fds[1]);
      std::string number;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
      ::close(fds[0]);
      if (!number.empty()) display = ":" + number;
    }
    ~Server() {
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
  };
  static Server& server() {
    static Server s;
    return s;
  }

  std::string display_;
  std::optional<std::string> saved_;
};

}  // namespace novra::shell::testing
