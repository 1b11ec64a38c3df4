/*
 * Drives the SOCKS5 and the relay CONNECT handshake over Unix socket pairs and checks both the
 * result they return and the exact bytes they write back. Most cases go through run_with_input,
 * which writes the client's whole input first, runs the handshake on the server end in the same
 * thread, and then closes that end so that drain can read to the end. The cases that need a client
 * still open or still sending build their own pair and use a second thread.
 */
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

#include "novra-net/relay_handshake.hpp"
#include "novra-net/socks_handshake.hpp"
#include "platform/unique_fd.hpp"

namespace novra::net {
namespace {

using platform::UniqueFd;

struct Pair {
  UniqueFd server, client;
};

Pair socket_pair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// What the server wrote until it closed its end.
std::string drain(int fd) {
  std::string out;
  char buf[256];
  while (true) {
    // The deadline is taken anew for each read, so it bounds the silence between two pieces and
    // not the whole drain.
    auto n = read_some(fd, buf, deadline_after(std::chrono::seconds(5)));
    // A failed or timed-out read ends the loop just as end of file does; the caller then compares
    // whatever had arrived.
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

struct Exchange {
  HandshakeResult result;
  std::string written;
};

// The input goes out before anyone reads the other end, so it has to fit into the socket's buffer;
// the largest one here is about 9 KB.
template <typename F>
Exchange run_with_input(std::string input, F&& handshake, bool close_input = true) {
  Pair p = socket_pair();
  EXPECT_TRUE(write_all(p.client.get(), input));
  // Closing only the write side lets a short input end in end of file, which the "early eof" cases
  // rely on, while the client can still read the answer.
  if (close_input) ::shutdown(p.client.get(), SHUT_WR);
  Exchange run{handshake(p.server.get()), {}};
  // The server end has to be closed before the drain, or drain would sit out its deadline waiting
  // for more bytes.
  p.server.reset();
  run.written = drain(p.client.get());
  return run;
}

// Takes ints because a value such as 0xFF would be a narrowing error in a list of signed chars.
// Zero bytes are kept, where a plain string literal would be cut at the first one.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A SOCKS5 reply of ten bytes: version, reply code, a reserved zero, address type 1 (IPv4), four
// address bytes and two port bytes. Code 8 is "address type not supported", and code 7 below is
// "command not supported".
const std::string kRefused8 = bytes({5, 8, 0, 1, 0, 0, 0, 0, 0, 0});
const std::string kRefused7 = bytes({5, 7, 0, 1, 0, 0, 0, 0, 0, 0});

TEST(SocksHandshake, Cases) {
  struct Case {
    const char* name;
    std::string input;
    std::optional<HostPort> target;
    std::string written;
    std::string error;  // for neither target nor refusal
  };
  // Version 5 with method 0, no authentication. This answer goes out before the request is judged,
  // so the cases with a bad request expect it too.
  std::string ok = bytes({5, 0});
  // Each input is a greeting (5, method count, methods) followed by a request (5, command, 0,
  // address type, address, port). Ports are big-endian: 1, 187 is 1 * 256 + 187 = 443, and 0x1F,
  // 0x90 is 31 * 256 + 144 = 8080. A success writes nothing beyond the method answer.
  const Case cases[] = {
      {"no-auth offered second", bytes({5, 2, 2, 0, 5, 1, 0, 1, 10, 1, 2, 3, 0, 80}), HostPort{"10.1.2.3", 80}, ok, ""},
      {"no methods", bytes({5, 0}), std::nullopt, bytes({5, 0xFF}), "no acceptable auth method"},
      {"empty domain", bytes({5, 1, 0, 5, 1, 0, 3, 0, 1, 187}), HostPort{"", 443}, ok, ""},
      {"domain kept as sent", bytes({5, 1, 0, 5, 1, 0, 3, 15}) + "Server.Example." + bytes({0x1F, 0x90}),
       HostPort{"Server.Example.", 8080}, ok, ""},
      {"mapped v6", bytes({5, 1, 0, 5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 1, 2, 3, 0, 22}),
       HostPort{"::ffff:10.1.2.3", 22}, ok, ""},
      {"v6 compressed", bytes({5, 1, 0, 5, 1, 0, 4, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 22}),
       HostPort{"fd00::1", 22}, ok, ""},
      {"bad request version", bytes({5, 1, 0, 4, 1, 0, 1}), std::nullopt, ok, "bad request"},
      {"domain not utf-8", bytes({5, 1, 0, 5, 1, 0, 3, 2, 0xC0, 0xAF, 0, 80}), std::nullopt, ok, "bad host name"},
      {"closed mid-request", bytes({5, 1, 0, 5, 1, 0, 1, 10}), std::nullopt, ok, "early eof"},
  };
  for (const auto& c : cases) {
    Exchange run = run_with_input(c.input, socks_handshake);
    EXPECT_EQ(run.written, c.written) << c.name;
    if (c.target) {
      // ASSERT leaves the test here, since std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<HostPort>(run.result)) << c.name;
      EXPECT_EQ(std::get<HostPort>(run.result), *c.target) << c.name;
    } else {
      ASSERT_TRUE(std::holds_alternative<IoError>(run.result)) << c.name;
      EXPECT_EQ(std::get<IoError>(run.result).text, c.error) << c.name;
    }
  }
}

TEST(SocksHandshake, RefusalsReplyAtOnce) {
  // An unknown address type is answered right after its fourth byte, with
  // the client still holding its end open.
  Pair p = socket_pair();
  ASSERT_TRUE(write_all(p.client.get(), bytes({5, 1, 0, 5, 1, 0, 5})));
  // The handshake runs on its own thread so that this one can read the answer while the client end
  // stays open. A handshake that waited for an address or a port would write no refusal, and the
  // read below would run out.
  std::thread t([&] { EXPECT_TRUE(std::holds_alternative<HandshakeRefused>(socks_handshake(p.server.get()))); });
  char buf[12];
  // Twelve bytes are the two of the method answer and the ten of the refusal.
  ASSERT_TRUE(read_exact(p.client.get(), std::span<char>(buf, 12), deadline_after(std::chrono::seconds(5))));
  EXPECT_EQ(std::string(buf, 12), bytes({5, 0}) + kRefused8);
  t.join();

  // UDP ASSOCIATE is read completely before the refusal.
  Exchange udp = run_with_input(bytes({5, 1, 0, 5, 3, 0, 1, 10, 0, 0, 1, 0, 53}), socks_handshake);
  EXPECT_TRUE(std::holds_alternative<HandshakeRefused>(udp.result));
  EXPECT_EQ(udp.written, bytes({5, 0}) + kRefused7);
  // Reply codes for failures that come after the request was understood: 2 is "not allowed by
  // ruleset", 4 "host unreachable" and 1 "general failure". An unavailable tunnel and a denied
  // target share code 2.
  EXPECT_EQ(socks_code_for(NetError::tunnel_unavailable("x")), 0x02);
  EXPECT_EQ(socks_code_for(NetError::not_allowed()), 0x02);
  EXPECT_EQ(socks_code_for(NetError::dial_failed("x")), 0x04);
  EXPECT_EQ(socks_code_for(NetError::helper_crashed("x")), 0x01);
}

const std::string kToken(64, 'a');

// The header argument is a whole header line without its line end, so a case can change the name,
// the blanks or the token, or send some other header instead.
std::string connect_head(std::string target, std::string header = "x-novra-relay: " + kToken) {
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + header + "\r\n\r\n";
}

TEST(RelayHandshake, AcceptsOnlyTheServerWithTheToken) {
  RelaySettings relay{kToken, "server.example", 443};
  struct Case {
    const char* name;
    std::string head;
    // Without settings nothing is published, and even the right token is refused.
    std::optional<RelaySettings> relay;
    std::optional<HostPort> target;  // else refused with the 403
  };
  std::string short_token = kToken.substr(1);
  // Same length as kToken and different only in the last character, so a comparison that stops
  // early would let it through.
  std::string other_token = kToken.substr(0, 63) + "b";
  // The host is matched without regard to case but returned as the client wrote it, as
  // "Server.Example" shows. The port has to match too, and a target without a port number is
  // refused even with the right token.
  const Case cases[] = {
      {"accepted", connect_head("server.example:443"), relay, HostPort{"server.example", 443}},
      {"header in capitals, blanks around", connect_head("server.example:443", "X-NOVRA-RELAY:   " + kToken + " "), relay,
       HostPort{"server.example", 443}},
      {"host case kept", connect_head("Server.Example:443"), relay, HostPort{"Server.Example", 443}},
      {"other port", connect_head("server.example:8443"), relay, std::nullopt},
      {"token one short", connect_head("server.example:443", "x-novra-relay: " + short_token), relay, std::nullopt},
      {"token differs last", connect_head("server.example:443", "x-novra-relay: " + other_token), relay, std::nullopt},
      {"no header", connect_head("server.example:443", "X-Other: 1"), relay, std::nullopt},
      {"not published", connect_head("server.example:443"), std::nullopt, std::nullopt},
      {"no port", connect_head("server.example"), relay, std::nullopt},
      {"empty port", connect_head("server.example:"), relay, std::nullopt},
  };
  for (const auto& c : cases) {
    Exchange run = run_with_input(c.head, [&](int fd) { return relay_handshake(fd, c.relay); });
    if (c.target) {
      ASSERT_TRUE(std::holds_alternative<HostPort>(run.result)) << c.name;
      EXPECT_EQ(std::get<HostPort>(run.result), *c.target) << c.name;
      // An accepted CONNECT is left unanswered here, so the caller can still send a 502 if the
      // dial fails.
      EXPECT_EQ(run.written, "") << c.name;
    } else {
      EXPECT_TRUE(std::holds_alternative<HandshakeRefused>(run.result)) << c.name;
      // The refusal is the same for each cause, so a client cannot tell a wrong token from a wrong
      // target.
      EXPECT_EQ(run.written, kRelayRefusal) << c.name;
    }
  }
}

TEST(RelayHandshake, ErrorsCloseWithoutAnswer) {
  RelaySettings relay{kToken, "server.example", 443};
  // Unlike a refusal, these inputs get an IoError and no bytes back. The 9000-byte head has no
  // blank line, so the size limit has to strike before the end of input does; the last head also
  // lacks the blank line but is short, so it ends in "early eof".
  const std::pair<std::string, std::string> cases[] = {
      {"CONNECT\r\n\r\n", "not CONNECT"},
      {"COPY server.example:443 HTTP/1.1\r\n\r\n", "not CONNECT"},
      {"CONNECT server.example:443 HTTP/1.1\r\n" + std::string(9000, 'h'), "oversized CONNECT head"},
      {"CONNECT server.example:443 HTTP/1.1\r\n", "early eof"},
  };
  for (const auto& [head, error] : cases) {
    Exchange run = run_with_input(head, [&](int fd) { return relay_handshake(fd, relay); });
    ASSERT_TRUE(std::holds_alternative<IoError>(run.result)) << error;
    EXPECT_EQ(std::get<IoError>(run.result).text, error);
    EXPECT_EQ(run.written, "");
  }
}

TEST(RelayHandshake, HeadInPiecesAndConnectTargets) {
  RelaySettings relay{kToken, "fd00::1", 443};
  Pair p = socket_pair();
  std::string head = connect_head("[fd00::1]:443");
  // One byte per write spreads the head and its closing blank line over many reads, so the
  // handshake has to gather the pieces itself.
  std::thread writer([&] {
    for (char ch : head) {
      ASSERT_TRUE(write_all(p.client.get(), std::string_view(&ch, 1)));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto result = relay_handshake(p.server.get(), relay);
  writer.join();
  ASSERT_TRUE(std::holds_alternative<HostPort>(result));
  // The settings hold the address without brackets, so the brackets of "[fd00::1]:443" have to go
  // before the two are compared.
  EXPECT_EQ(std::get<HostPort>(result), (HostPort{"fd00::1", 443}));

  // Without brackets the last colon divides host and port, so "fd00::1:443" gives "fd00::1" and
  // 443. With brackets, a colon and a port must follow the closing one directly. An empty host and
  // a plus sign before the port are both accepted.
  EXPECT_EQ(parse_connect_target("fd00::1:443"), (HostPort{"fd00::1", 443}));
  EXPECT_EQ(parse_connect_target("[fd00::1]"), std::nullopt);
  EXPECT_EQ(parse_connect_target("[fd00::1]x:1"), std::nullopt);
  EXPECT_EQ(parse_connect_target(":+80"), (HostPort{"", 80}));
}

TEST(RelayHandshake, BadGatewayAnswerIsOneLine) {
  Pair p = socket_pair();
  ASSERT_TRUE(relay_answer_bad_gateway(p.server.get(), NetError::dial_failed("a\r\nb")));
  p.server.reset();
  // CR and LF each become one blank, hence two blanks between a and b. The length sent is that of
  // the changed text, 23 bytes.
  std::string body = "connection failed: a  b";
  EXPECT_EQ(drain(p.client.get()), "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace
}  // namespace novra::net
