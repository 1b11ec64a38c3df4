// How the endpoint keeps its descriptors: a connection that sends too little
// is closed after the read limit, connections over the cap are turned away,
// and running out of descriptors pauses accepting instead of ending it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "src/mcp/tests/mcp_fixture.hpp"

namespace novra::app::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// What the server sent until it closed the connection; nothing when it is
// still open at the deadline.
std::optional<std::string> read_until_closed(int fd, milliseconds bound) {
  std::string got;
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      got.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return got;  // closed, or reset
  }
}

// One ping on a fresh connection; its status, or 0 when none came in time.
int ping_status(std::uint16_t port, const std::string& token, milliseconds bound) {
  int fd = connect_to(port);
  if (fd < 0) return 0;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  std::optional<std::string> answer;
  if (send_all(fd, request)) answer = read_until_closed(fd, bound);
  ::close(fd);
  if (!answer || !answer->starts_with("HTTP/1.1 ") || answer->size() < 12) return 0;
  return std::stoi(answer->substr(9, 3));
}

// Polls until a ping is answered 200, for up to `bound`.
bool answers_again(std::uint16_t port, const std::string& token, milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    if (ping_status(port, token, milliseconds(5000)) == 200) return true;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

bool mcp_logged_containing(std::string_view text) {
  for (const auto& r : log::log_ring().newest(log::kLogRingCapacity))
    if (r.module == "mcp" && r.message.find(text) != std::string::npos) return true;
  return false;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class EndpointLimits : public testing::McpFixture {
 protected:
  void start(McpEndpointLimits limits) {
    state_->endpoint_limits = limits;
    run_ok("agent_mcp_set_enabled", {{"enabled", true}});
    sign_in_studio();
    wait_status(true);
    std::tie(port_, token_) = running();
  }
  // Each sent on a connection of its own, which the endpoint then closes;
  // a whole request is served as before.
  struct Sent {
    std::string name, bytes;
  };
  void expect_each_closed(const std::vector<Sent>& cases) {
    for (const auto& c : cases) {
      int fd = connect_to(port_);
      ASSERT_GE(fd, 0) << c.name;
      ASSERT_TRUE(send_all(fd, c.bytes)) << c.name;
      EXPECT_TRUE(read_until_closed(fd, milliseconds(60000))) << c.name << ": still open";
      ::close(fd);
    }
    EXPECT_EQ(ping_status(port_, token_, milliseconds(15000)), 200);
  }
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(EndpointLimits, AConnectionThatSendsTooLittleIsClosedAfterTheReadLimit) {
  start({.read_timeout = milliseconds(300)});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<Sent> cases = {
      {"nothing at all", ""},
      {"half a header", "POST /mcp HTTP/1.1\r\n" + host},
      {"a body announced and never sent",
       "POST /mcp HTTP/1.1\r\n" + host + "Authorization: Bearer " + token_ + "\r\nContent-Length: 100\r\n\r\n{"},
  };
  expect_each_closed(cases);
}

// The read limit may be long; a socket that has not sent a whole head with
// the token is closed after the short head limit all the same.
TEST_F(EndpointLimits, ASocketWithoutAWholeHeadIsClosedAfterTheHeadLimit) {
  start({.read_timeout = milliseconds(120000), .head_timeout = milliseconds(300)});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<Sent> cases = {
      {"nothing at all", ""},
      {"half a header", "POST /mcp HTTP/1.1\r\n" + host},
  };
  expect_each_closed(cases);
}

TEST_F(EndpointLimits, ConnectionsOverTheCapAreTurnedAwayUntilOneCloses) {
  start({.read_timeout = milliseconds(120000), .head_timeout = milliseconds(120000), .max_connections = 3});
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(connect_to(port_));
  for (int fd : idle) ASSERT_GE(fd, 0);

  int extra = connect_to(port_);
  ASSERT_GE(extra, 0);
  auto refused = read_until_closed(extra, milliseconds(15000));
  ::close(extra);
  ASSERT_TRUE(refused) << "the fourth connection is held open";
  if (!refused->empty()) {
    EXPECT_TRUE(refused->starts_with("HTTP/1.1 503 ")) << *refused;
  }

  ::close(idle.back());
  idle.pop_back();
  EXPECT_TRUE(answers_again(port_, token_, milliseconds(30000))) << "a slot freed by a close is used again";
  for (int fd : idle) ::close(fd);
}

TEST_F(EndpointLimits, AcceptingGoesOnAfterTheDescriptorsRanOut) {
  start({.read_timeout = milliseconds(120000), .head_timeout = milliseconds(120000), .max_connections = 100000});
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit lowered = original;
  lowered.rlim_cur = open_descriptors() + 32;
  ASSERT_LT(lowered.rlim_cur, original.rlim_cur);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  // Another local process opens idle connections, many more than this one
  // has descriptors left, and holds them until told to let go.
  const std::uint16_t port = port_;
  pid_t child = ::fork();
  if (child == 0) {
    ::setrlimit(RLIMIT_NOFILE, &original);
    ::close(ready[0]);
    ::close(release[1]);
    int opened = 0;
    for (int i = 0; i < 300; ++i)
      if (connect_to(port) >= 0) ++opened;
    char byte = opened == 300 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the child never connected";
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!mcp_logged_containing(std::strerror(EMFILE)) && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(mcp_logged_containing(std::strerror(EMFILE))) << "the listener never ran out of descriptors";

  ::close(release[1]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ::close(ready[0]);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

  EXPECT_TRUE(answers_again(port_, token_, milliseconds(30000))) << "the endpoint stays dead";
  auto status = run_ok("agent_mcp_status");
  EXPECT_EQ(status["listening"], true);
  EXPECT_EQ(status["port"], port_);
}

}  // namespace
}  // namespace novra::app::mcp
