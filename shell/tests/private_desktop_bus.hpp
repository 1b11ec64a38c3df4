#pragma once
// A private session bus for window tests, with the desktop's side of trays
// and notifications on it (desktop_peer.py): DBUS_SESSION_BUS_ADDRESS
// points at it while the object lives, so that the shell's tray items and
// notifications reach the peer and never the user's own desktop.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace novra::shell::testing {

class PrivateDesktopBus {
 public:
  // The python3 that carries GObject introspection (python3-gi).
  static constexpr const char* kPython = "/usr/bin/python3";

  static std::optional<std::string> missing() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed (Debian's dbus)";
    if (::access("/usr/bin/gdbus", X_OK) != 0) return "gdbus is not installed (Debian's libglib2.0-bin)";
    if (std::system("/usr/bin/python3 -c 'import gi' >/dev/null 2>&1") != 0)
      return "python3 without GObject introspection (Debian's python3-gi)";
    return std::nullopt;
  }

  explicit PrivateDesktopBus(const std::string& peer_script) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    bus_ = ::fork();
    if (bus_ == 0) {
      ::close(fds[0]);
      quiet();
      const std::string fd = "--print-address=" + std::to_string(fds[1]);
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", fd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    address_ = read_line(fds[0]);
    ::close(fds[0]);
    if (address_.empty()) return;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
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
    ready_ = read_line(out[0]) == "ready";
    ::close(out[0]);
  }
  ~PrivateDesktopBus() {
    // GLib's shared session connection ends the process when its bus goes
    // (exit-on-close): it is let go first, so the tests after this one run.
    if (!address_.empty()) {
      if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(shared, FALSE);
        g_dbus_connection_close_sync(shared, nullptr, nullptr);
        g_object_unref(shared);
      }
    }
    if (peer_stdin_ >= 0) ::close(peer_stdin_);
    for (pid_t pid : {peer_, bus_}) {
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (saved_) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  PrivateDesktopBus(const PrivateDesktopBus&) = delete;
  PrivateDesktopBus& operator=(const PrivateDesktopBus&) = delete;

  bool ok() const { return ready_; }

 private:
  static void quiet() {
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
  }
  static std::string read_line(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t bus_ = -1, peer_ = -1;
  int peer_stdin_ = -1;
  bool ready_ = false;
  std::string address_;
  std::optional<std::string> saved_;
};

}  // namespace novra::shell::testing
