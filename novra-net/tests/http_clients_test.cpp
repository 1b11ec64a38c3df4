/*
 * Tests the clients that HttpClients makes over real sockets, both directly and through a SOCKS5
 * proxy built from ssh and sshd. A small echo server returns the Host and User-Agent lines, so a
 * test can see what really arrived. The proxy's sshd has a hosts file of its own, so one name
 * resolves only on its side. Tests set the gateway port provider before they make the clients that
 * should use it, and the proxy test is skipped without root or sshd.
 */
#include "novra-net/http_clients.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/run_process.hpp"
#include "platform/spawn_process.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net {
namespace {

using namespace std::chrono_literals;

// A one-request-per-connection HTTP server on a loopback address that
// answers with the request's Host and User-Agent lines.
class EchoServer {
 public:
  // If the address cannot be bound, as on a machine without IPv6 loopback, fd_ goes back to -1 and
  // no thread starts; callers have to check ok() before they use the port.
  explicit EchoServer(int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool bound = false;
    if (family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      // The port is left at zero, so the kernel picks a free one, which getsockname reads back
      // below.
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    if (!bound || ::listen(fd_, 16) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    sockaddr_storage s{};
    socklen_t len = sizeof s;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&s)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&s)->sin6_port);
    // The thread starts last, when the descriptor it accepts on is ready.
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    // The order matters: shutdown wakes the thread from accept, join waits for it, and only then
    // is the descriptor closed. Closed earlier, its number could be given to another file while
    // the thread still used it.
    stop_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Reads up to the blank line that ends the head; a request body is not waited for.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // Counted before the answer goes out, so a client that has its answer also finds its request
      // in requests().
      ++requests_;
      std::string body;
      for (std::string_view line : {std::string_view("Host:"), std::string_view("User-Agent:")}) {
        auto at = req.find(line);
        if (at != std::string::npos) body += req.substr(at, req.find("\r\n", at) - at) + "\n";
      }
      // The answer is sent with MSG_NOSIGNAL because a client may hang up early, as the one that
      // stops the body does; a SIGPIPE would end the whole test process.
      std::string resp = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nX-Echo: yes\r\nConnection: close\r\n\r\n{}",
                                     body.size(), body);
      ::send(c, resp.data(), resp.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

// Binds to port 0 and reads back the number the kernel chose. Nothing holds the port once the
// socket is closed, so a server can take it, or a test can use it as an address where nobody
// listens.
std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A completed connect is the sign that a server is up; the connection is closed at once without
// sending anything.
bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct Child {
  pid_t pid = -1;
  ~Child() {
    // Without this check the default pid of -1 would send the signal below to process 1, and a pid
    // of 0 would send it to the test's own process group. The negative pid addresses a whole
    // group, so the child has to lead one of its own.
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
};

void run_ok(std::vector<std::string> argv) {
  platform::ProcessSpec desc;
  // argv is moved from here, so the failure message below takes the program's name from desc.
  desc.argv = std::move(argv);
  auto r = platform::run_process(desc);
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->succeeded()) << desc.argv[0] << ": " << r->stderr_bytes;
}

HttpResponse get_ok(const HttpClient& client, const std::string& url) {
  auto r = client.send(HttpRequest{.url = url});
  EXPECT_TRUE(r.has_value()) << url << ": " << (r ? "" : r.error().message);
  // After a failure the caller gets an empty response, so its own checks fail instead of reading a
  // value that is not there.
  return r.value_or(HttpResponse{});
}

// The name that only the proxy's side can resolve.
constexpr const char* kRemoteOnlyHost = "novra-gateway-only.test";

// sshd on loopback, run in a mount namespace of its own whose /etc/hosts
// knows kRemoteOnlyHost, and `ssh -D` against it as the SOCKS5 proxy.
class SocksProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skips come before any file or process is made. Root is needed for the mount namespace
    // and the bind mount below.
    if (::geteuid() != 0) GTEST_SKIP() << "sshd needs root to run here";
    if (::access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "openssh-server is not installed";
    // sshd may refuse to start when its privilege separation directory is missing.
    std::filesystem::create_directories("/run/sshd");
    auto d = dir_.path();
    run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / "host_key").string()});
    run_ok({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / "client_key").string()});
    // The client's public key is the one key allowed to log in, so ssh connects without a prompt.
    std::filesystem::copy_file(d / "client_key.pub", d / "authorized_keys");
    novra::testing::write_file(d / "hosts", fmt::format("127.0.0.1 localhost {}\n", kRemoteOnlyHost));
    ssh_port_ = free_port();
    // StrictModes is off because sshd would otherwise check the owner and mode of the key file's
    // directories. AllowTcpForwarding is what lets the `ssh -D` connections through.
    novra::testing::write_file(d / "sshd_config",
                        fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}\nPidFile {}\nAuthorizedKeysFile {}\n"
                                    "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                    "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
                                    "PermitRootLogin prohibit-password\nAllowTcpForwarding yes\n",
                                    ssh_port_, (d / "host_key").string(), (d / "sshd.pid").string(),
                                    (d / "authorized_keys").string()));
    platform::ProcessSpec sshd;
    // Private propagation keeps the bind mount out of the machine's own /etc/hosts. The exec and
    // -D keep sshd in the foreground under the pid that was spawned, so that Child can stop it.
    sshd.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
                 fmt::format("mount --bind '{}' /etc/hosts && exec /usr/sbin/sshd -D -e -f '{}'",
                             (d / "hosts").string(), (d / "sshd_config").string())};
    auto s = platform::spawn_process(sshd, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
    ASSERT_TRUE(s.has_value()) << s.error().text();
    // The pid is stored before the wait, so sshd is stopped even if the check below ends the
    // setup.
    sshd_.pid = s->pid;
    // Up to 200 pauses of 50 ms, about ten seconds, and done as soon as the port answers.
    for (int i = 0; i < 200 && !accepts(ssh_port_); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(ssh_port_)) << "sshd did not start";

    socks_port_ = free_port();
    passwd* pw = ::getpwuid(::geteuid());
    platform::ProcessSpec ssh;
    // The empty config file keeps the user's own ssh settings out, and BatchMode makes ssh fail
    // instead of asking. With ExitOnForwardFailure ssh exits if it cannot open the SOCKS port, and
    // does not stay connected without it.
    ssh.argv = {"ssh", "-F", "/dev/null", "-N", "-D", fmt::format("127.0.0.1:{}", socks_port_), "-p",
                std::to_string(ssh_port_), "-i", (d / "client_key").string(), "-o", "IdentitiesOnly=yes", "-o",
                "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                "UserKnownHostsFile=" + (d / "known_hosts").string(), "-o", "ExitOnForwardFailure=yes",
                fmt::format("{}@127.0.0.1", pw ? pw->pw_name : "root")};
    auto c = platform::spawn_process(ssh, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
    ASSERT_TRUE(c.has_value()) << c.error().text();
    ssh_.pid = c->pid;
    for (int i = 0; i < 200 && !accepts(socks_port_); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(socks_port_)) << "ssh -D did not open its SOCKS port";
  }
  HttpClients http_;
  novra::testing::ScratchDir dir_;
  // Members are destroyed in reverse order: ssh stops first, then sshd, and the directory with
  // their keys goes after both.
  Child sshd_;
  Child ssh_;
  std::uint16_t ssh_port_ = 0;
  std::uint16_t socks_port_ = 0;
};

TEST_F(SocksProxy, NamesAreResolvedByTheProxyAndNoProxyHostsGoDirect) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  const std::string remote_url = fmt::format("http://{}:{}/x", kRemoteOnlyHost, server.port());

  // Without a gateway the name does not resolve here.
  auto direct = http_.timeout(30).value();
  EXPECT_FALSE(direct.config().proxy.has_value());
  auto unresolved = direct.send(HttpRequest{.url = remote_url});
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_EQ(unresolved.error().kind, HttpErrorKind::resolve) << unresolved.error().message;

  std::uint16_t port = socks_port_;
  http_.set_gateway_port_provider([port] { return std::optional<std::uint16_t>(port); });
  EXPECT_FALSE(HttpClients().timeout(30).value().config().proxy.has_value()) << "another maker has no gateway";
  for (auto client : {http_.timeout(30).value(), http_.agent("Novra-Desktop").value()}) {
    // The "h" in socks5h hands the host name to the proxy; plain socks5 would look it up here and
    // fail as the direct client did.
    EXPECT_EQ(client.config().proxy, fmt::format("socks5h://127.0.0.1:{}", socks_port_));
    EXPECT_EQ(client.config().no_proxy, "localhost,127.0.0.1,::1,.localhost");
    HttpResponse r = get_ok(client, remote_url);
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find(fmt::format("Host: {}:{}", kRemoteOnlyHost, server.port())), std::string::npos) << r.body;
    EXPECT_EQ(r.header("x-echo"), "yes");
  }

  // A gateway whose proxy is gone: hosts of the no-proxy list still answer,
  // every other host fails at the proxy.
  std::uint16_t dead = free_port();
  http_.set_gateway_port_provider([dead] { return std::optional<std::uint16_t>(dead); });
  auto client = http_.timeout(30).value();
  int before = server.requests();
  EXPECT_EQ(get_ok(client, fmt::format("http://localhost:{}/", server.port())).status, 200);
  EXPECT_EQ(get_ok(client, fmt::format("http://127.0.0.1:{}/", server.port())).status, 200);
  // Both requests reached the echo server although the proxy port is dead, so they went direct.
  EXPECT_EQ(server.requests(), before + 2);
  auto via_dead = client.send(HttpRequest{.url = remote_url});
  ASSERT_FALSE(via_dead.has_value());
  // A resolve error would mean that the client had looked the name up itself instead of leaving it
  // to the proxy.
  EXPECT_NE(via_dead.error().kind, HttpErrorKind::resolve);
  EchoServer server6(AF_INET6);
  // Without IPv6 loopback this part is left out and does not fail.
  if (server6.ok()) {
    EXPECT_EQ(get_ok(client, fmt::format("http://[::1]:{}/", server6.port())).status, 200);
  }
}

TEST(HttpClient, BuildersSetTimeOutsAndAgent) {
  auto t = HttpClients().timeout(1800).value();
  // The argument sets only the total time: with 1800 the limit for connecting is still 20 seconds.
  EXPECT_EQ(t.config().connect_timeout, std::chrono::seconds(20));
  EXPECT_EQ(t.config().total_timeout, std::chrono::seconds(1800));
  EXPECT_FALSE(t.config().user_agent.has_value());
  auto a = HttpClients().agent(std::nullopt).value();
  EXPECT_FALSE(a.config().connect_timeout.has_value());
  EXPECT_EQ(a.config().total_timeout, std::chrono::seconds(30));
  EXPECT_FALSE(a.config().proxy.has_value());

  EchoServer server;
  ASSERT_TRUE(server.ok());
  auto agent = HttpClients().agent("Novra-Media/1.0").value();
  auto r = get_ok(agent, fmt::format("http://127.0.0.1:{}/", server.port()));
  // Checks the header as the server received it, not just the configured value.
  EXPECT_NE(r.body.find("User-Agent: Novra-Media/1.0"), std::string::npos) << r.body;
}

TEST(HttpClient, AgentThatIsNotAHeaderValueFails) {
  // A line break inside the agent would end the header and start another, here "X: y". The error
  // comes when the client is made, before a request exists.
  for (std::string_view bad : {std::string_view("Novra\r\nX: y"), std::string_view("a\nb"), std::string_view("\x01")}) {
    auto c = HttpClients().agent(bad);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().code, core::ApiErrorCode::internal);
    EXPECT_TRUE(c.error().message.starts_with("http client: ")) << c.error().message;
  }
}

TEST(HttpClient, ReceiverCanStopTheBody) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  auto c = HttpClients().timeout(10).value();
  std::string got;
  auto r = c.send(HttpRequest{.url = fmt::format("http://127.0.0.1:{}/", server.port()),
                              .on_body = [&](std::string_view piece) {
                                // The piece is kept before the receiver refuses more, so got is
                                // not empty although the request ends as aborted.
                                got += piece;
                                return false;
                              }});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpErrorKind::aborted);
  EXPECT_FALSE(got.empty());
}

TEST(HttpClient, ResponseCallbackComesOnceWithOrWithoutABody) {
  EchoServer server;
  ASSERT_TRUE(server.ok());
  auto c = HttpClients().timeout(10).value();
  // HEAD brings no body, so a callback tied to the first piece of the body would not be called for
  // it.
  for (const char* method : {"GET", "HEAD"}) {
    int calls = 0;
    long seen = 0;
    bool had_echo_header = false;
    auto r = c.send(HttpRequest{.method = method,
                                .url = fmt::format("http://127.0.0.1:{}/", server.port()),
                                .on_response = [&](long status, const HttpHeaders& headers) {
                                  ++calls;
                                  seen = status;
                                  // The names are compared exactly, so the callback has to see
                                  // them as the server spelled them.
                                  for (const auto& [n, v] : headers) had_echo_header |= n == "X-Echo";
                                  return true;
                                }});
    ASSERT_TRUE(r.has_value()) << method << ": " << r.error().message;
    EXPECT_EQ(calls, 1) << method;
    EXPECT_EQ(seen, 200) << method;
    EXPECT_TRUE(had_echo_header) << method;
  }
}

}  // namespace
}  // namespace novra::net
