// Bridge sessions against real peers on loopback: socat as the TCP peer, a
// WebSocket echo server, and the loopback HTTP server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/find_program.hpp"
#include "platform/spawn_process.hpp"
#include "novra-webint/bridge_sessions.hpp"
#include "src/webint/tests/webint_fixture.hpp"
#include "testing/missing_requirement.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Port 0 makes the kernel choose a free port, getsockname reads it back, and the socket is closed
// so that the peer process can bind the same number.
std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname both reads and writes this length, so it has to hold the size of the buffer
  // beforehand.
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// Tells whether something listens on the port by connecting and hanging up at once. The listener
// sees a real connection, which WsEcho uses to wake its own accept.
bool accepts(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool up = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return up;
}

// socat echoing every connection back to itself.
class SocatEcho {
 public:
  // Returns once socat answers, or after about 3 seconds (100 tries of 30 ms). A start that failed
  // is not reported here; it shows up later as a failed connect in the test.
  SocatEcho() : port_(free_port()) {
    platform::ProcessSpec desc;
    // With "fork" socat handles each connection in a child and goes on listening. Without it, the
    // first probe of the wait loop would use up the single connection. PIPE sends back whatever
    // comes in.
    desc.argv = {"socat", "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"};
    auto child = platform::spawn_process(desc, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::null});
    if (child) pid_ = child->pid;
    for (int i = 0; i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  ~SocatEcho() {
    // The guard matters because pid_ stays -1 when the spawn failed: negated, it would signal
    // process 1, and waitpid would wait for any child. A negative pid addresses a process group,
    // so the children forked by socat end too, which counts on socat leading its own group.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    // Waiting for the killed process reaps it, so no zombie is left for the next test.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// Echoes text messages; "ping first" is answered after a ping, "bye" with a
// close. One owned thread serves every connection in turn.
class WsEcho {
 public:
  // The acceptor already listens on a port chosen by the kernel when the constructor returns.
  // Early clients wait in the backlog, so no polling is needed as with socat. The port is read
  // before the thread starts.
  WsEcho() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~WsEcho() {
    // The flag is set before the wake-up connection is made, so the accept that this connection
    // releases finds it set and the thread returns.
    stopping_ = true;
    asio::post(io_, [this] {
      beast::error_code ec;
      acceptor_.close(ec);
    });
    accepts(port_);  // wakes a blocked accept
    // The thread stays with a connection until its read or write fails or "bye" ends it. A
    // WebSocket session that is still open at this point would therefore hold up the join.
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    while (!stopping_) {
      beast::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      // The second test catches the wake-up connection from the destructor, which is a good
      // connection but carries no WebSocket client.
      if (ec || stopping_) return;
      beast::websocket::stream<tcp::socket> ws(std::move(socket));
      // If the handshake fails, as when the client hangs up at once, ec is set, the message loop
      // is skipped and the next connection is accepted.
      ws.accept(ec);
      while (!ec) {
        beast::flat_buffer buffer;
        ws.read(buffer, ec);
        if (ec) break;
        std::string text = beast::buffers_to_string(buffer.data());
        if (text == "bye") {
          ws.close(beast::websocket::close_code::normal, ec);
          break;
        }
        // The ping goes out ahead of the echo, so the client meets a control frame while it waits
        // for its text reply.
        if (text == "ping first") ws.ping({}, ec);
        ws.text(true);
        ws.write(asio::buffer(text), ec);
      }
    }
  }

  // Declared before the acceptor, which is built from it and has to be destroyed first.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  // Atomic because the destructor writes it from the test's thread while serve() reads it on its
  // own.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The three peers are members, so they are up and their ports are known when SetUp writes those
// ports into the grants.
class Bridges : public testing::WebintFixture {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(platform::find_program("socat") ? std::nullopt
                                                          : std::optional<std::string>("socat is not installed (scripts/setup installs it)"));
    const std::string tcp_grant = "bridge:127.0.0.1:" + std::to_string(socat_.port());
    const std::string ws_grant = "bridge:localhost:" + std::to_string(ws_.port());
    const std::string http_grant = "bridge:127.0.0.1:" + std::to_string(http_.port());
    // The last two grants serve the connect checks: a remote host that is refused although it is
    // declared, and port 1, where no peer of this fixture listens.
    chip("web", {tcp_grant, ws_grant, http_grant, "bridge:api.example.invalid:80", "bridge:127.0.0.1:1"});
    // This chip holds the same TCP and HTTP grants as "web", so when it is kept off a session of
    // "web", the reason is ownership and not a missing grant.
    chip("other", {tcp_grant, http_grant});
    start();
  }

  std::string connect(const std::string& chip_id, const std::string& transport, const std::string& host, std::uint16_t port) {
    return run("caps_bridge_connect", {{"pluginId", chip_id}, {"target", {{"transport", transport}, {"host", host}, {"port", port}}}});
  }
  // Connects and returns the bare session id. A reply such as ok:"<32 digits>" has 37 characters;
  // dropping the first 4 and the closing quote leaves 37 - 5 = 32. A reply of 5 characters or
  // fewer gives an empty id.
  std::string open(const std::string& chip_id, const std::string& transport, const std::string& host, std::uint16_t port) {
    std::string got = connect(chip_id, transport, host, port);
    EXPECT_TRUE(got.starts_with("ok:\"")) << got;
    return got.size() > 5 ? got.substr(4, got.size() - 5) : "";
  }
  // The data is any JSON value, so a test can also send the wrong type on purpose.
  std::string send(const std::string& chip_id, const std::string& id, const nlohmann::json& data) {
    return run("caps_bridge_send", {{"pluginId", chip_id}, {"sessionId", id}, {"data", data}});
  }

  SocatEcho socat_;
  WsEcho ws_;
  // Echoes the request as JSON text, so a test can see what was really sent. "/moved" instead
  // redirects to a host outside the loopback, which a client that follows redirects would try to
  // reach.
  novra::testing::LoopbackHttpServer http_{[](const novra::testing::HttpRequest& r) {
    if (r.path() == "/moved") return novra::testing::redirect_reply(302, "http://api.example.invalid/");
    return novra::testing::text_reply(200, nlohmann::json({{"method", r.method}, {"target", r.target}, {"body", r.body}}).dump());
  }};
};

TEST_F(Bridges, TcpThroughSocat) {
  const std::string id = open("web", "tcp", "127.0.0.1", socat_.port());
  // A session id is 32 lowercase hexadecimal digits.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(send("web", id, "hello\n"), R"(ok:"hello\n")");
  // The last letter takes two bytes in UTF-8; both must come back together as one valid string.
  EXPECT_EQ(send("web", id, "caf\xC3\xA9"), "ok:\"caf\xC3\xA9\"");
  EXPECT_EQ(send("web", id, 5), R"(err:{"code":"invalidArgument","message":"tcp send expects a string `data`","retryable":false})");
  EXPECT_EQ(send("other", id, "x"), R"(err:{"code":"permissionDenied","message":"bridge session belongs to another plugin","retryable":false})");
  EXPECT_EQ(run("caps_bridge_close", {{"pluginId", "other"}, {"sessionId", id}}),
            R"(err:{"code":"permissionDenied","message":"bridge session belongs to another plugin","retryable":false})");
  EXPECT_EQ(run("caps_bridge_close", {{"pluginId", "web"}, {"sessionId", id}}), "ok:null");
  // Closing a session twice is no error, whereas sending to the closed session is.
  EXPECT_EQ(run("caps_bridge_close", {{"pluginId", "web"}, {"sessionId", id}}), "ok:null");
  EXPECT_EQ(send("web", id, "again"), R"(err:{"code":"notFound","message":"no bridge session ')" + id + R"('","retryable":false})");
}

TEST_F(Bridges, WebSocketEcho) {
  const std::string id = open("web", "ws", "localhost", ws_.port());
  EXPECT_EQ(send("web", id, "hi there"), R"(ok:"hi there")");
  // The ping that comes first must not be taken for the reply, nor end the wait for it.
  EXPECT_EQ(send("web", id, "ping first"), R"(ok:"ping first")");
  EXPECT_EQ(send("web", id, nlohmann::json::object()),
            R"(err:{"code":"invalidArgument","message":"ws send expects a string `data`","retryable":false})");
  // The peer closes instead of answering, so the send fails while it waits. The session stays
  // registered: the next send fails in writing ("ws send: ") and does not answer notFound.
  EXPECT_EQ(send("web", id, "bye"), R"(err:{"code":"io","message":"ws closed by peer","retryable":false})");
  EXPECT_TRUE(send("web", id, "after").starts_with(R"(err:{"code":"io","message":"ws send: )"));
}

TEST_F(Bridges, HttpBaseAddress) {
  const std::string id = open("web", "http", "127.0.0.1", http_.port());
  // The method is given in lower case and arrives as POST. The body goes out as compact JSON text,
  // so the echo holds the string {"a":1}, while the echo itself comes back parsed as an object.
  auto got = send("web", id, {{"method", "post"}, {"path", "/api/v1?x=1"}, {"body", {{"a", 1}}}, {"json", true}});
  ASSERT_TRUE(got.starts_with("ok:")) << got;
  auto reply = nlohmann::json::parse(got.substr(3));
  EXPECT_EQ(reply["status"], 200);
  EXPECT_EQ(reply["body"], nlohmann::json({{"body", R"({"a":1})"}, {"method", "POST"}, {"target", "/api/v1?x=1"}}));
  // A path without its leading slash still reaches "/moved", and the method may be left out.
  auto moved = nlohmann::json::parse(send("web", id, {{"path", "moved"}}).substr(3));
  EXPECT_EQ(moved["status"], 302) << "redirects are answered, not followed past the granted address";
  EXPECT_EQ(send("web", id, {{"method", "head"}}),
            R"(err:{"code":"invalidArgument","message":"unsupported method HEAD","retryable":false})");
}

// Walks through the ways a connect can be refused, from a malformed target to a peer that does not
// answer, then tests the loopback rule by itself.
TEST_F(Bridges, ConnectChecks) {
  struct Case {
    nlohmann::json target;
    std::string error;
  };
  // The remote target is refused although "web" declares it, since it needs a further grant. Port
  // 70000 does not fit in 16 bits, so it fails while the target is read. "TCP" shows that
  // transport names are matched with their case. The last target is declared and well formed, and
  // fails only at the connect.
  const std::vector<Case> cases = {
      {{{"transport", "tcp"}, {"host", "api.example.invalid"}, {"port", 80}},
       "permissionDenied: non-loopback target 'api.example.invalid:80' requires the admin-gated 'bridge:remote' grant"},
      {{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 2}}, "permissionDenied: plugin did not declare the 'bridge:127.0.0.1:2' capability"},
      {{{"transport", "TCP"}, {"host", "127.0.0.1"}, {"port", 1}}, "invalidArgument: unsupported bridge transport 'TCP' (tcp | http | ws)"},
      {{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 70000}}, "invalidArgument: bad bridge target: "},
      {{{"transport", "tcp"}, {"host", "127.0.0.1"}}, "invalidArgument: bad bridge target: missing field `port`"},
      {{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", 1}}, "io: connect 127.0.0.1:1: "},
  };
  // rfind with position 0 can match only at the start, so this is a prefix test; some of the
  // messages go on with detail that is not compared.
  for (const auto& c : cases)
    EXPECT_EQ(error("caps_bridge_connect", {{"pluginId", "web"}, {"target", c.target}}).rfind(c.error, 0), 0u) << c.target.dump();
  // Any 127.x.x.x address counts, as does ::1 with or without brackets; case and surrounding
  // spaces are ignored.
  for (std::string host : {"localhost", "LOCALHOST", "127.9.0.1", "::1", "[::1]", " 127.0.0.1 "}) EXPECT_TRUE(bridge_loopback_host(host)) << host;
  // None of these may pass: the unspecified address, an IPv4 address mapped into IPv6, a private
  // address, and names that merely begin like a loopback host but may resolve anywhere.
  for (std::string host : {"0.0.0.0", "::ffff:127.0.0.1", "localhost.example", "10.0.0.1", "127.0.0.1.nip.io"})
    EXPECT_FALSE(bridge_loopback_host(host)) << host;
}

TEST_F(Bridges, EachChipHasItsShareOfTheSlots) {
  // These sessions are left open on purpose, to use up the chip's whole share. The next connect
  // must answer busy, while another chip can still open one.
  for (std::size_t i = 0; i < kBridgeChipShare; ++i) open("web", "http", "127.0.0.1", http_.port());
  EXPECT_EQ(error("caps_bridge_connect", {{"pluginId", "web"}, {"target", {{"transport", "http"}, {"host", "127.0.0.1"}, {"port", http_.port()}}}}),
            "busy: too many open bridge sessions");
  open("other", "http", "127.0.0.1", http_.port());
}

TEST_F(Bridges, ASwitchedOffChipsSessionsEnd) {
  const std::string tcp_id = open("web", "tcp", "127.0.0.1", socat_.port());
  const std::string kept = open("other", "tcp", "127.0.0.1", socat_.port());
  // The list may name a chip that never had a session; that entry must not disturb the others.
  hooks_.chips_disabled({"web", "never-opened"});
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "web"}, {"sessionId", tcp_id}, {"data", "x"}}), "notFound: no bridge session '" + tcp_id + "'");
  EXPECT_EQ(send("other", kept, "still"), R"(ok:"still")");
  // Switched on again, it opens new sessions as before.
  const std::string fresh = open("web", "tcp", "127.0.0.1", socat_.port());
  EXPECT_EQ(send("web", fresh, "back"), R"(ok:"back")");

  // Without the hook (a set written another way), the next send finds the
  // chip switched off: refused, and its sessions end.
  const std::string other_http = open("other", "http", "127.0.0.1", http_.port());
  // Only the enabled set changes here and no hook is called, so both sessions of "other" are still
  // registered when the next send arrives.
  switch_off("other");
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "other"}, {"sessionId", kept}, {"data", "x"}}),
            "moduleDisabled: plugin 'other' is not enabled");
  // This send names the chip's second session and gets notFound, not moduleDisabled: the refused
  // send before it has already ended all the chip's sessions.
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "other"}, {"sessionId", other_http}, {"data", "x"}}),
            "notFound: no bridge session '" + other_http + "'");
  EXPECT_EQ(error("caps_bridge_connect", {{"pluginId", "other"}, {"target", {{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", socat_.port()}}}}),
            "moduleDisabled: plugin 'other' is not enabled");
}

TEST_F(Bridges, ARemovedChipsSessionsEnd) {
  const std::string tcp_id = open("web", "tcp", "127.0.0.1", socat_.port());
  const std::string ws_id = open("web", "ws", "localhost", ws_.port());
  const std::string kept = open("other", "tcp", "127.0.0.1", socat_.port());
  // Both kinds of session must end. Ending the WebSocket one also lets the echo server's thread
  // leave its read, which the fixture needs when it is torn down.
  hooks_.chip_removed("web");
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "web"}, {"sessionId", tcp_id}, {"data", "x"}}), "notFound: no bridge session '" + tcp_id + "'");
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "web"}, {"sessionId", ws_id}, {"data", "x"}}), "notFound: no bridge session '" + ws_id + "'");
  EXPECT_EQ(send("other", kept, "still"), R"(ok:"still")");

  // A chip that is gone from the installed list is refused at its next send,
  // and its sessions end.
  const std::string again = open("other", "http", "127.0.0.1", http_.port());
  {
    // The list is shared with the running app, so it is changed under its mutex. The block ends
    // the lock before the next command, which has to consult that list.
    std::lock_guard lock(state_->installed->mutex);
    std::erase_if(state_->installed->value, [](const auto& p) { return p.id == "other"; });
  }
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "other"}, {"sessionId", again}, {"data", nlohmann::json::object()}}),
            "invalidArgument: plugin 'other' is not installed / not compatible");
  // The refused send went to another session, yet this older one is gone as well: the chip's
  // sessions end together.
  EXPECT_EQ(error("caps_bridge_send", {{"pluginId", "other"}, {"sessionId", kept}, {"data", "x"}}), "notFound: no bridge session '" + kept + "'");
}

}  // namespace
}  // namespace novra::app::webint
