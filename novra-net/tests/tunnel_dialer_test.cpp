/*
 * Tests the client side of the helper's data channel: one JSON request line goes out, one JSON
 * reply line comes back, and the socket then serves as the connection. A fake helper on a loopback
 * port plays the other side for a single connection, so each dial gets its own instance. The cases
 * cover how replies map to errors, the reply size limit, the exact request text and the timeout.
 */
#include "novra-net/tunnel_dialer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <thread>

#include "novra-net/gateway.hpp"

namespace novra::net {
namespace {

// Accepts one data-channel connection, keeps the request line and answers
// `reply` (nothing at all when it is empty and `close` is false).
class OneShotHelper {
 public:
  OneShotHelper(std::string reply, bool close) {
    // The socket is already listening when the constructor returns, so a dial can't arrive too
    // early even if the thread has not reached accept.
    auto l = pick_free_loopback_port();
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reply = std::move(reply), close] {
      platform::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) return;
      // Reading byte by byte stops exactly at the newline, which is not stored in line_.
      char c;
      while (::recv(fd.get(), &c, 1, 0) == 1 && c != '\n') line_.push_back(c);
      if (!reply.empty()) (void)write_all(fd.get(), reply);
      // Holds the connection open until the client sends, closes or 5 s pass, so the client sees
      // silence instead of an end of stream.
      if (!close) {
        char rest[16];
        (void)read_some(fd.get(), rest, deadline_after(std::chrono::seconds(5)));
      }
    });
  }
  // The thread waits in accept until someone connects, so every helper needs one connection or the
  // join doesn't return.
  ~OneShotHelper() { thread_.join(); }
  std::uint16_t port() const { return port_; }
  // Read it only after the dial has received its reply: the thread finishes line_ before it writes
  // the reply, and there is no lock.
  const std::string& line() const { return line_; }

 private:
  platform::UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::string line_;
  std::thread thread_;
};

// Builds a valid reply of exactly `length` bytes without the newline. For 4096, the 22-byte head
// and 2 closing bytes leave 4072 fill characters; a length under 24 would wrap the unsigned
// subtraction.
std::string padded_ok(std::size_t length) {
  std::string head = R"({"ok":true,"message":")";
  std::string line = head + std::string(length - head.size() - 2, 'x') + "\"}";
  return line;
}

TEST(DataChannelDial, Replies) {
  struct Case {
    const char* name;
    std::string reply;
    bool close;
    std::optional<NetError> error;  // nullopt: connected
  };
  // The size limit is 4096 bytes, not counting the newline. A notAllowed reply drops the helper's
  // message, tunnelDown keeps it, and a refusal without a code becomes dialFailed with an empty
  // detail.
  const Case cases[] = {
      {"ok", "{\"ok\":true}\n", false, std::nullopt},
      {"4096 bytes", padded_ok(4096) + "\n", false, std::nullopt},
      {"4097 bytes", padded_ok(4097) + "\n", false, NetError::helper_crashed("oversized reply")},
      {"closed without reply", "", true, NetError::helper_crashed("data channel closed")},
      {"not JSON", "nope\n", false, NetError::helper_crashed("bad reply")},
      {"not allowed", R"({"ok":false,"code":"notAllowed","message":"destination outside AllowedIPs"})" "\n", false,
       NetError::not_allowed()},
      {"tunnel down", R"({"ok":false,"code":"tunnelDown","message":"tunnel is not up"})" "\n", false,
       NetError::tunnel_unavailable("tunnel is not up")},
      {"no code", "{\"ok\":false}\n", false, NetError::dial_failed("")},
      {"other code", R"({"ok":false,"code":"dialFailed","message":"refused"})" "\n", false,
       NetError::dial_failed("refused")},
  };
  for (const auto& c : cases) {
    OneShotHelper helper(c.reply, c.close);
    auto fd = data_channel_dial("tok", helper.port(), "studio.lan", 443);
    if (c.error) {
      ASSERT_FALSE(fd) << c.name;
      EXPECT_EQ(fd.error(), *c.error) << c.name << ": " << net_error_display(fd.error());
    } else {
      EXPECT_TRUE(fd) << c.name << ": " << net_error_display(fd.error());
      // Closing our end ends the helper's read, so its join doesn't wait out the 5 s.
      fd->reset();
    }
  }
  // A helper that closes right after an ok reply still counts as a successful dial.
  OneShotHelper helper("{\"ok\":true}\n", true);
  ASSERT_TRUE(data_channel_dial("tok", helper.port(), "studio.lan", 443));
}

TEST(DataChannelDial, RequestLineAndLimits) {
  {
    OneShotHelper helper("{\"ok\":true}\n", true);
    ASSERT_TRUE(data_channel_dial(std::string(64, 'a'), helper.port(), "10.0.0.5", 22));
    EXPECT_EQ(helper.line(), R"({"token":")" + std::string(64, 'a') + R"(","host":"10.0.0.5","port":22})");
  }
  OneShotHelper silent("", false);
  auto began = std::chrono::steady_clock::now();
  auto fd = data_channel_dial("tok", silent.port(), "h", 1, std::chrono::milliseconds(300));
  EXPECT_EQ(fd.error(), NetError::tunnel_unavailable("no answer through the tunnel"));
  // The bound lies below the 5 s the helper holds the connection, so the dial's own 300 ms limit
  // must have ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));

  // Failing to reach the channel itself counts as a helper failure, not a failed dial to the
  // destination. Only the prefix of the detail is checked, not the cause after it.
  auto refused = data_channel_dial("tok", 0, "h", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, NetErrorCode::helperCrashed);
  EXPECT_TRUE(refused.error().detail.starts_with("data channel: ")) << refused.error().detail;
}

}  // namespace
}  // namespace novra::net
