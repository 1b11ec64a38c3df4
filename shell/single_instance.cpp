/*
 * An exclusive flock, not the presence of a file, decides which copy is first; the socket only
 * carries the later copy's message. The winner wraps lock and listener in a Guard, whose thread
 * takes one client at a time, decodes its JSON, runs the callback and answers "ok". The loser
 * connects, writes its JSON, shuts down its writing side to mark the end and waits for that
 * answer.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/private_files.hpp"

namespace novra::shell {
namespace {

// Compared after each chunk is appended, so the text can pass 1,048,576 bytes by at most one
// 4096-byte read before the client is dropped unanswered.
constexpr std::size_t kMessageLimit = 1 << 20;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool make_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string s = path.string();
  // Equality is refused too, because the copy below includes the terminating zero: a 108-byte
  // sun_path holds at most 107 characters.
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// Arguments and paths need not be valid UTF-8, on which a strict dump throws; the replace handler
// sends U+FFFD for the bad bytes instead.
std::string encode(const InstanceMessage& m) {
  return nlohmann::json{{"args", m.args}, {"cwd", m.cwd}}.dump(-1, ' ', false,
                                                              nlohmann::json::error_handler_t::replace);
}

std::optional<InstanceMessage> decode(const std::string& text) {
  // With exceptions off, broken text yields a discarded value, which is no object and so ends as
  // nullopt below.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
    return std::nullopt;
  InstanceMessage m;
  for (const auto& a : j["args"]) {
    // One argument that is not a string rejects the whole message; an empty list is accepted.
    if (!a.is_string()) return std::nullopt;
    m.args.push_back(a.get<std::string>());
  }
  m.cwd = j["cwd"].get<std::string>();
  return m;
}

class Guard final : public SingleInstanceGuard {
 public:
  Guard(int lock_fd, int listen_fd, std::filesystem::path socket, std::function<void(InstanceMessage)> on_second)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_(std::move(socket)), on_second_(std::move(on_second)) {
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters. The thread is woken and joined before the descriptors it uses are closed,
  // and the socket file goes before the lock: once the lock is free a new copy may bind the same
  // path, and a late unlink would remove its socket. The join waits for a running callback, so the
  // guard must not be destroyed from inside one.
  ~Guard() override {
    if (stop_[1] >= 0) (void)!::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    ::unlink(socket_.c_str());
    ::close(listen_fd_);
    ::close(lock_fd_);  // releases the lock
    for (int fd : stop_) {
      if (fd >= 0) ::close(fd);
    }
  }
  std::filesystem::path socket_path() const override { return socket_; }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, stop_[0] >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listener, so stopping wins over a waiting client.
      if (fds[1].revents) return;
      int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }
  void handle(int client) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) return;
    // The two seconds apply to each read. A timeout ends the loop like an end of stream, and
    // decode then judges what has arrived.
    timeval tv{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      if (text.size() > kMessageLimit) return;
    }
    auto m = decode(text);
    if (!m) return;
    // Acted on before the later copy hears "ok" and ends.
    if (on_second_) on_second_(std::move(*m));
    (void)!::write(client, "ok", 2);
  }

  int lock_fd_;
  int listen_fd_;
  // serve() polls the read end; the destructor writes to the other to end a poll that has no
  // timeout.
  int stop_[2] = {-1, -1};
  std::filesystem::path socket_;
  std::function<void(InstanceMessage)> on_second_;
  std::thread thread_;
};

// Hands the message to the running copy; true once it confirmed.
bool tell_running(const std::filesystem::path& socket, const InstanceMessage& self) {
  sockaddr_un addr;
  if (!make_address(socket, addr)) return false;
  // The five seconds cover connecting only. Once connected there is a single attempt, so a message
  // is never sent twice.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      const std::string text = encode(self);
      bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::shutdown(fd, SHUT_WR);
      char reply[2] = {};
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ok = ok && ::read(fd, reply, 2) == 2 && reply[0] == 'o' && reply[1] == 'k';
      ::close(fd);
      return ok;
    }
    ::close(fd);
    // The first copy holds the lock but may not listen yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::expected<std::filesystem::path, ShellError> default_instance_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    std::filesystem::path dir = std::filesystem::path(run) / "novra";
    if (platform::create_private_dir(dir)) return dir;
  }
  auto root = platform::private_temp_root();
  if (!root) return std::unexpected(ShellError{root.error().text()});
  return *root;
}

std::expected<SingleInstanceResult, ShellError> single_instance_acquire(
    const std::filesystem::path& dir, const std::string& app_id, const InstanceMessage& self,
    std::function<void(InstanceMessage)> on_second) {
  if (auto made = platform::create_private_dir(dir); !made) return std::unexpected(ShellError{made.error().text()});
  // The lock file is left in place on exit: deleting it could let two copies lock different files
  // under one name.
  const auto lock_path = dir / (app_id + ".lock");
  const auto socket_path = dir / (app_id + ".sock");
  // flock belongs to the open file description, so without O_CLOEXEC a program started from here
  // could keep the lock after this copy ends.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return std::unexpected(ShellError{errno_text(("cannot open " + lock_path.string()).c_str())});
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) return std::unexpected(ShellError{"cannot lock " + lock_path.string() + ": " + std::strerror(err)});
    if (!tell_running(socket_path, self))
      return std::unexpected(ShellError{"another copy holds " + lock_path.string() + " but does not answer"});
    return SingleInstanceResult{nullptr, false};
  }
  // We hold the lock, so a socket file left here is stale.
  ::unlink(socket_path.c_str());
  sockaddr_un addr;
  if (!make_address(socket_path, addr)) {
    ::close(lock_fd);
    return std::unexpected(ShellError{"socket path too long: " + socket_path.string()});
  }
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    // Built before the closes below for the same reason.
    std::string text = errno_text(("cannot listen on " + socket_path.string()).c_str());
    if (listen_fd >= 0) ::close(listen_fd);
    ::close(lock_fd);
    return std::unexpected(ShellError{text});
  }
  ::chmod(socket_path.c_str(), 0600);
  return SingleInstanceResult{std::make_unique<Guard>(lock_fd, listen_fd, socket_path, std::move(on_second)), true};
}

}  // namespace novra::shell
