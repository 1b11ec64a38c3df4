#pragma once
// A private session bus for window tests, with the desktop's side of trays
// and notifications on it (desktop_peer.py), so that the shell's tray items
// and notifications reach the peer and never the user's own desktop.
//
// The bus itself lives as long as the test program (PrivateSessionBus):
// GLib keeps one session connection per process, which the tray library
// holds on to, and it ends the process when that connection's bus goes
// away; a bus per test would end the program in the next test that uses
// the session bus. Each test starts and ends its own
// peer on it (PrivateDesktopBus), so that no test sees another's trays or
// notifications.
//
// Nor do the programs on it reach an accessibility bus. Asked for one, the
// bus would start the launcher of the person's own, whose socket has one
// name for the user whatever the session: tests running side by side take
// it from each other, and a window whose toolkit then waits on a bus that
// no longer answers stalls in every call it makes there.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/scoped_env.hpp"

namespace novra::shell::testing {

namespace desktop_bus_detail {

inline void quiet() {
  int devnull = ::open("/dev/null", O_RDWR);
  ::dup2(devnull, 0);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
}

inline std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

inline void end_child(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace desktop_bus_detail

// The test program's session bus, with DBUS_SESSION_BUS_ADDRESS pointing at
// it: started before the program's first test (a test environment, set up
// again at every repetition of a run, finds it started) and ended as the
// program ends.
class PrivateSessionBus : public ::testing::Environment {
 public:
  static bool available() { return ::access("/usr/bin/dbus-daemon", X_OK) == 0; }

  // The address while the program runs; empty without a bus.
  static const std::string& address() { return daemon().address; }

  void SetUp() override { (void)daemon(); }

 private:
  struct Daemon {
    pid_t pid = -1;
    std::string address;
    std::optional<std::string> saved;
    std::optional<novra::testing::ScopedEnv> no_bridge, no_a11y_bus;

    Daemon() {
      if (!available()) return;
      int fds[2];
      if (::pipe(fds) != 0) return;
      pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        desktop_bus_detail::quiet();
        const std::string fd = "--print-address=" + std::to_string(fds[1]);
        ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", fd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(fds[1]);
      address = desktop_bus_detail::read_line(fds[0]);
      ::close(fds[0]);
      if (address.empty()) {
        desktop_bus_detail::end_child(pid);
        return;
      }
      if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved = old;
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      // GTK's bridge stays off; the web view is given an address that
      // cannot exist, which it gives up on at once.
      no_bridge.emplace("NO_AT_BRIDGE", "1");
      no_a11y_bus.emplace("AT_SPI_BUS_ADDRESS", "unix:path=/dev/null/no-accessibility-bus");
    }
    ~Daemon() {
      if (pid <= 0) return;
      // The process's shared connection would end the program as its bus goes.
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_object_unref(shared);
      }
      desktop_bus_detail::end_child(pid);
      if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
      else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  };
  static Daemon& daemon() {
    static Daemon d;
    return d;
  }
};

// One test's desktop peer on the program's session bus; it ends with the object.
class PrivateDesktopBus {
 public:
  // The python3 that carries GObject introspection (python3-gi).
  static constexpr const char* kPython = "/usr/bin/python3";

  static std::optional<std::string> missing() {
    if (!PrivateSessionBus::available()) return "dbus-daemon is not installed (Debian's dbus)";
    if (::access("/usr/bin/gdbus", X_OK) != 0) return "gdbus is not installed (Debian's libglib2.0-bin)";
    if (std::system("/usr/bin/python3 -c 'import gi' >/dev/null 2>&1") != 0)
      return "python3 without GObject introspection (Debian's python3-gi)";
    return std::nullopt;
  }

  explicit PrivateDesktopBus(const std::string& peer_script) {
    if (PrivateSessionBus::address().empty()) return;
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    peer_ = ::fork();
    if (peer_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      for (int fd : {in[0], in[1], out[0], out[1], devnull}) ::close(fd);
      ::execl(kPython, "python3", peer_script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    peer_stdin_ = in[1];  // the peer ends when this closes
    ready_ = desktop_bus_detail::read_line(out[0]) == "ready";
    ::close(out[0]);
  }
  ~PrivateDesktopBus() {
    if (peer_stdin_ >= 0) ::close(peer_stdin_);
    desktop_bus_detail::end_child(peer_);
  }
  PrivateDesktopBus(const PrivateDesktopBus&) = delete;
  PrivateDesktopBus& operator=(const PrivateDesktopBus&) = delete;

  bool ok() const { return ready_; }

 private:
  pid_t peer_ = -1;
  int peer_stdin_ = -1;
  bool ready_ = false;
};

}  // namespace novra::shell::testing
