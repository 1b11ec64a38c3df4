#include "novra-tunnel/tests/helper_process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <thread>

#include "platform/spawn_process.hpp"

namespace novra::tunnel::testing {

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

}  // namespace

HelperProcess::HelperProcess() {
  // Writing to a helper that has already ended must fail the write, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  platform::ProcessSpec spec{.argv = {NOVRA_BINARY_DIR "/novra-tunnel/novra-tunnel"}, .die_with_parent = true};
  auto child = platform::spawn_process(spec, {.in = platform::Stdio::pipe, .out = platform::Stdio::pipe,
                                              .err = platform::Stdio::pipe});
  EXPECT_TRUE(child.has_value());
  if (!child) return;
  pid_ = child->pid;
  in_ = std::move(child->stdin_fd);
  out_ = std::move(child->stdout_fd);
  err_ = std::move(child->stderr_fd);
}

HelperProcess::~HelperProcess() {
  in_.reset();
  if (!wait_exit(std::chrono::seconds(10)) && pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

std::optional<wire::HelperResponse> HelperProcess::request(const std::string& line) {
  auto reply = request_raw(line);
  if (!reply) return std::nullopt;
  auto decoded = wire::decode_helper_response(*reply);
  EXPECT_TRUE(decoded.has_value()) << *reply;
  return decoded ? std::optional(*decoded) : std::nullopt;
}

std::optional<std::string> HelperProcess::request_raw(const std::string& line) {
  if (!write_raw(line + "\n")) return std::nullopt;
  return read_line(std::chrono::seconds(30));
}

bool HelperProcess::write_raw(const std::string& bytes) { return write_all(in_.get(), bytes); }

std::optional<std::string> HelperProcess::read_line(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (true) {
    auto lf = pending_.find('\n');
    if (lf != std::string::npos) {
      std::string reply = pending_.substr(0, lf);
      pending_.erase(0, lf + 1);
      return reply;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{out_.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return std::nullopt;
    ssize_t n = ::read(out_.get(), buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    pending_.append(buf, std::size_t(n));
  }
}

std::optional<int> HelperProcess::wait_exit(std::chrono::milliseconds limit) {
  if (reaped_ || pid_ <= 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string HelperProcess::stderr_text() {
  std::string out;
  char buf[4096];
  pollfd p{err_.get(), POLLIN, 0};
  while (::poll(&p, 1, 0) > 0) {
    ssize_t n = ::read(err_.get(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  return out;
}

DataConnection DataConnection::open(std::uint16_t port, const std::string& request_line, const std::string& early) {
  DataConnection c;
  c.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A tunnel that stops moving fails the test instead of hanging it.
  timeval limit{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(c.fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(c.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(c.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return c;
  write_all(c.fd.get(), request_line + "\n" + early);
  char ch;
  while (::recv(c.fd.get(), &ch, 1, 0) == 1) {
    if (ch == '\n') {
      auto r = wire::decode_dial_reply(c.raw_reply);
      if (r) c.reply = *r;
      break;
    }
    c.raw_reply.push_back(ch);
  }
  return c;
}

std::string DataConnection::echo(const std::string& data) {
  std::string back;
  std::thread reader([&] {
    std::vector<char> buf(65536);
    while (true) {
      ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      back.append(buf.data(), std::size_t(n));
    }
  });
  write_all(fd.get(), data);
  ::shutdown(fd.get(), SHUT_WR);
  reader.join();
  return back;
}

std::string dial_line(const std::string& token, const std::string& host, std::int64_t port) {
  return wire::encode_dial_request({.token = token, .host = host, .port = port});
}

}  // namespace novra::tunnel::testing
