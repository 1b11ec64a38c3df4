#include "novra-net/helper_session.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "novra-core/text.hpp"
#include "novra-net/session_token.hpp"
#include "novra-tunnel/wire/line_splitter.hpp"
#include "platform/os_error_text.hpp"

namespace novra::net {
namespace {

namespace wire = tunnel::wire;

constexpr std::size_t kReadBuffer = 8 * 1024;
// Far above any reply; a longer line ends the session like a broken stream.
constexpr std::size_t kReplyLineLimit = 1024 * 1024;
constexpr auto kExitWait = std::chrono::seconds(2);

// Reads lines until the stream ends, fails, overflows or a line is not
// UTF-8; each good line goes to `line`.
void read_lines(int fd, const std::function<void(std::string)>& line) {
  wire::LineSplitter splitter(kReplyLineLimit, wire::LineEnding::OptionalCarriageReturn);
  char buffer[kReadBuffer];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.push(std::string_view(buffer, static_cast<std::size_t>(n)));
    while (auto l = splitter.next()) {
      if (!core::valid_utf8(*l)) return;
      line(std::move(*l));
    }
    if (splitter.overflowed()) return;
  }
  if (auto last = splitter.finish(); last && core::valid_utf8(*last)) line(std::move(*last));
}

}  // namespace

wire::TunnelConfig wire_tunnel_config(const TunnelConfig& c) {
  return wire::TunnelConfig{
      .privateKey = c.privateKey,
      .addresses = c.addresses,
      .dns = c.dns,
      .mtu = c.mtu,
      .publicKey = c.publicKey,
      .presharedKey = c.presharedKey.value_or(""),
      .endpoint = c.endpoint,
      .allowedIPs = c.allowedIPs,
      .keepalive = c.keepalive,
  };
}

std::shared_ptr<HelperDialer> HelperSession::dialer() const {
  std::lock_guard lock(dialer_mutex_);
  return dialer_;
}

void HelperSession::read_stdout(int fd) {
  read_lines(fd, [&](std::string line) {
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) return;
    auto id = reply.find("id");
    if (id == reply.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0) return;
    std::shared_ptr<Slot> slot;
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(id->get<std::int64_t>());
      if (it == pending_.end()) return;
      slot = std::move(it->second);
      pending_.erase(it);
    }
    std::lock_guard lock(slot->mutex);
    slot->reply = std::move(reply);
    slot->ready.notify_all();
  });
  alive_ = false;
  drop_pending();
}

void HelperSession::drop_pending() {
  std::map<std::int64_t, std::shared_ptr<Slot>> slots;
  {
    std::lock_guard lock(pending_mutex_);
    slots.swap(pending_);
  }
  for (auto& [id, slot] : slots) {
    std::lock_guard lock(slot->mutex);
    slot->dropped = true;
    slot->ready.notify_all();
  }
}

std::expected<nlohmann::json, NetError> HelperSession::request(wire::HelperRequest request) {
  if (!alive_) return std::unexpected(NetError::helper_crashed("not running"));
  request.id = next_id_.fetch_add(1);
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(pending_mutex_);
    pending_[request.id] = slot;
  }
  std::string line = wire::encode_helper_request(request) + "\n";
  bool written = false;
  {
    std::lock_guard lock(stdin_mutex_);
    if (stdin_) {
      std::string_view rest = line;
      written = true;
      while (!rest.empty()) {
        ssize_t n = ::write(stdin_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          written = false;
          break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }
  auto forget = [&] {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(request.id);
  };
  if (!written) {
    forget();
    return std::unexpected(NetError::helper_crashed("stdin closed"));
  }
  platform::Clock& clock = *clock_;
  std::unique_lock lock(slot->mutex);
  bool answered = clock.wait_until(lock, slot->ready, clock.now() + reply_wait_,
                                   [&] { return slot->reply.has_value() || slot->dropped; });
  if (!answered) {
    lock.unlock();
    forget();
    return std::unexpected(NetError::helper_crashed("stopped answering"));
  }
  if (!slot->reply) return std::unexpected(NetError::helper_crashed("exited"));
  nlohmann::json reply = std::move(*slot->reply);
  auto ok = reply.find("ok");
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
  auto error = reply.find("error");
  return std::unexpected(
      NetError::tunnel_unavailable(error != reply.end() && error->is_string() ? error->get<std::string>() : "helper error"));
}

void HelperSession::stop_process() {
  {
    std::lock_guard lock(stdin_mutex_);
    stdin_.reset();  // the helper sees its input end
  }
  if (pid_ > 0) {
    if (pidfd_) {
      ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
      pollfd p{.fd = pidfd_.get(), .events = POLLIN, .revents = 0};
      ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kExitWait).count()));
    }
    // The rest of its process group goes too, and the helper is reaped.
    (void)group_.kill(pid_);
  }
  if (stdout_reader_.joinable()) stdout_reader_.join();
  if (stderr_reader_.joinable()) stderr_reader_.join();
}

HelperSession::~HelperSession() { stop_process(); }

std::expected<std::shared_ptr<HelperSession>, NetError> helper_start(const HelperLaunch& launch,
                                                                     const TunnelConfig& config) {
  std::shared_ptr<HelperSession> s(new HelperSession());
  s->clock_ = launch.clock ? launch.clock : &platform::steady_clock();
  s->reply_wait_ = launch.reply_wait;

  platform::ProcessSpec spec{.argv = {launch.helper_path.string()}};
  auto child = s->group_.spawn(spec, platform::StdioSetup{.in = platform::Stdio::pipe,
                                                          .out = platform::Stdio::pipe,
                                                          .err = platform::Stdio::pipe});
  if (!child)
    return std::unexpected(
        NetError::helper_missing(fmt::format("{}: {}", launch.helper_path.string(), platform::os_error_text(child.error().error))));
  s->pid_ = child->pid;
  s->pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
  if (!child->stdin_fd) return std::unexpected(NetError::helper_missing("no stdin"));
  if (!child->stdout_fd) return std::unexpected(NetError::helper_missing("no stdout"));
  if (!child->stderr_fd) return std::unexpected(NetError::helper_missing("no stderr"));
  s->stdin_ = std::move(child->stdin_fd);
  // The readers own their descriptors; the session joins them when it goes.
  s->stdout_reader_ = std::thread([raw = s.get(), fd = std::make_shared<platform::UniqueFd>(std::move(child->stdout_fd))] {
    raw->read_stdout(fd->get());
  });
  s->stderr_reader_ = std::thread([log = launch.helper_log, fd = std::make_shared<platform::UniqueFd>(std::move(child->stderr_fd))] {
    read_lines(fd->get(), [&](std::string line) {
      if (log) log(line);
    });
  });

  std::string token = new_session_token();
  if (launch.register_secret) launch.register_secret(token);
  s->dialer_ = std::make_shared<HelperDialer>(token, 0);

  auto hello = TRY(s->request({.op = "hello", .token = token, .parentPid = static_cast<std::uint32_t>(::getpid())}));
  auto protocol = hello.find("protocol");
  std::int64_t version =
      protocol != hello.end() && protocol->is_number_integer() && protocol->get<std::int64_t>() >= 0 ? protocol->get<std::int64_t>() : 0;
  if (version != kHelperProtocol)
    return std::unexpected(NetError::helper_missing(fmt::format("helper speaks protocol {}, Novra needs 1", version)));
  auto port = hello.find("dataPort");
  std::uint16_t data_port = 0;
  if (port != hello.end() && port->is_number_integer() && port->get<std::int64_t>() >= 0)
    data_port = static_cast<std::uint16_t>(port->get<std::int64_t>() & 0xFFFF);
  {
    std::lock_guard lock(s->dialer_mutex_);
    s->dialer_ = std::make_shared<HelperDialer>(token, data_port);
  }
  TRY(s->request({.op = "up", .config = wire_tunnel_config(config)}));
  return s;
}

}  // namespace novra::net
