/*
 * Drives a running gateway from outside with curl, libcurl and raw sockets, and checks who may use
 * it, where a connection goes and how a refusal looks. Each fixture test starts a gateway with a
 * peer check of its choice, then looks at the outcome at the client and in the GatewayState it
 * shares with the gateway. Tunnel traffic runs through a helper session whose behaviour is set by
 * a control file. The last test tries the peer check alone, without a gateway.
 */
#include "novra-net/gateway.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "novra-net/helper_session.hpp"
#include "novra-net/peer_check.hpp"
#include "novra-net/tests/helper_fixture.hpp"
#include "platform/child_group.hpp"
#include "testing/loopback_http_server.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/run_program.hpp"

namespace novra::net {
namespace {

using novra::testing::HttpReply;
using novra::testing::HttpRequest;
using novra::testing::LoopbackHttpServer;

// An exit_code of -1 means that none was obtained: the spawn or the wait failed, or the child
// ended without a code.
struct CurlRun {
  pid_t pid = 0;
  int exit_code = -1;
  std::string out;
};

// curl as a child of this process, so that its pid is known.
CurlRun run_curl(std::vector<std::string> args) {
  // The time limit turns a hanging gateway into a failed run instead of a test that never ends.
  args.insert(args.begin(), {"curl", "-sS", "--max-time", "10"});
  platform::ChildGroup group;
  CurlRun run;
  auto child = group.spawn({.argv = args}, {.in = platform::Stdio::null, .out = platform::Stdio::pipe, .err = platform::Stdio::inherit});
  if (!child) {
    ADD_FAILURE() << child.error().text();
    return run;
  }
  run.pid = child->pid;
  char buf[4096];
  // The pipe is drained before the wait, since a child blocked on a full pipe would never exit.
  while (true) {
    ssize_t n = ::read(child->stdout_fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  auto status = group.wait(child->pid);
  if (status && status->code) run.exit_code = *status->code;
  return run;
}

class GatewayTest : public testing::HelperFixture {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(novra::testing::program_available("curl") ? std::nullopt
                                                                          : std::optional<std::string>("curl is not installed"));
    server_ = std::make_unique<LoopbackHttpServer>([](const HttpRequest& r) {
      return novra::testing::text_reply(200, "hello " + r.target);
    });
  }
  // ASSERT_TRUE needs a function that returns void, so the gateway is stored in a member and not
  // returned.
  void start(std::shared_ptr<PeerCheck> check, GatewayTargets targets = {}) {
    auto g = gateway_start(std::move(targets), std::move(check));
    ASSERT_TRUE(g) << net_error_display(g.error());
    gateway_ = std::move(*g);
  }
  // With socks5h curl leaves the lookup to the proxy, so the gateway sees the host name and can
  // route by it.
  std::string proxy() const { return fmt::format("socks5h://127.0.0.1:{}", gateway_->port()); }
  GatewayState& state() { return *gateway_->state(); }

  // Members are destroyed in reverse order, so the gateway goes before the server it connects to.
  std::unique_ptr<LoopbackHttpServer> server_;
  std::unique_ptr<Gateway> gateway_;
};

TEST_F(GatewayTest, CurlThroughSocksAndTheProbe) {
  // curl, a child of this program, counts as a web view process here.
  start(std::make_shared<WebViewPeerCheck>(std::vector<std::string>{"curl"}));
  auto direct = run_curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", gateway_->port()),
                          fmt::format("http://localhost:{}/a", server_->port())});
  EXPECT_EQ(direct.exit_code, 0);
  EXPECT_EQ(direct.out, "hello /a");

  // No server stands behind this .invalid name, so the 204 must come from the gateway itself. The
  // options drop the body and print just the status code.
  auto probe = run_curl({"-o", "/dev/null", "-w", "%{http_code}", "-x", proxy(),
                         fmt::format("http://{}:9/", "NOVRA-Gateway-Probe.invalid")});
  EXPECT_EQ(probe.out, "204");
  EXPECT_EQ(state().rejected_count.load(), 0u);
}

TEST_F(GatewayTest, ForeignProcessIsRefusedAndReported) {
  // The default list of process names does not admit curl, so the same kind of child as above is
  // now foreign.
  start(std::make_shared<WebViewPeerCheck>());
  auto refused = run_curl({"-x", proxy(), fmt::format("http://127.0.0.1:{}/", server_->port())});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(state().rejected_count.load(), 1u);
  EXPECT_EQ(state().last_rejected_pid.load(), static_cast<std::uint32_t>(refused.pid));
  EXPECT_EQ(server_->requests(), 0u);

  // This program's own client passes without a process walk.
  CURL* curl = curl_easy_init();
  ASSERT_TRUE(curl);
  std::string body;
  std::string url = fmt::format("http://localhost:{}/own", server_->port());
  std::string via = proxy();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, via.c_str());
  // An empty list overrides a no_proxy setting in the environment, which could otherwise send the
  // localhost URL past the gateway.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  // The plus sign makes the lambda a plain function pointer, as the variadic curl_easy_setopt
  // needs. Returning anything but s * n would abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  EXPECT_EQ(body, "hello /own");
  // Still 1, from the curl child: this program's own client added no rejection.
  EXPECT_EQ(state().rejected_count.load(), 1u);
}

TEST_F(GatewayTest, RelayReachesOnlyTheServerWithTheToken) {
  start(std::make_shared<WebViewPeerCheck>());
  std::string token(64, 'c');
  std::string relay_proxy = fmt::format("http://127.0.0.1:{}", gateway_->port());
  std::string target = fmt::format("http://127.0.0.1:{}/tool", server_->port());
  // With -p curl sends CONNECT even for a plain http URL, and --proxy-header goes to the proxy
  // alone, so the token reaches the gateway and not the server. The check would not admit curl by
  // its name, so the token is what lets it in.
  auto before = run_curl({"-p", "-x", relay_proxy, "--proxy-header", "x-novra-relay: " + token, target});
  EXPECT_NE(before.exit_code, 0);  // nothing published yet: 403

  // Published while the gateway runs; the next connection goes by it without a restart.
  gateway_set_relay(state(), RelaySettings{token, "127.0.0.1", server_->port()});
  auto ok = run_curl({"-p", "-x", relay_proxy, "--proxy-header", "x-novra-relay: " + token, target});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out, "hello /tool");
  auto wrong = run_curl({"-p", "-x", relay_proxy, "--proxy-header", "x-novra-relay: " + std::string(64, 'd'), target});
  EXPECT_NE(wrong.exit_code, 0);
  // The gateway counts a refusal after it answered it, so curl may be done first.
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (state().rejected_count.load() < 2u && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One refusal from before the settings were published and one for the wrong token; the accepted
  // run adds none. Neither refusal records a pid.
  EXPECT_EQ(state().rejected_count.load(), 2u);
  EXPECT_EQ(state().last_rejected_pid.load(), 0u);
}

// A raw SOCKS5 exchange: the reply code the gateway sends for a target.
std::string socks_connect(std::uint16_t gateway_port, std::string_view host, std::uint16_t port, platform::UniqueFd* keep = nullptr) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(gateway_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto fd = connect_tcp(reinterpret_cast<sockaddr*>(&a), sizeof a, deadline_after(std::chrono::seconds(5)));
  if (!fd) return "connect failed";
  // The greeting and the start of the CONNECT request go out together: one method, none, then
  // address type 3 for a name. The length 7 is given because the literal contains zero bytes. The
  // size of the host must fit in one byte, and the port goes high byte first, so 8787 is 0x22
  // 0x53.
  std::string request = std::string("\x05\x01\x00\x05\x01\x00\x03", 7) + static_cast<char>(host.size()) + std::string(host) +
                        static_cast<char>(port >> 8) + static_cast<char>(port & 0xFF);
  if (!write_all(fd->get(), request)) return "write failed";
  // Two bytes of method choice and ten of reply are read as one block, so the reply code, second
  // byte of the reply, is at index 2 + 1 = 3.
  char reply[12];
  if (!read_exact(fd->get(), std::span<char>(reply, 12), deadline_after(std::chrono::seconds(15)))) return "closed";
  // Without keep the socket closes on return; with it the caller can go on using the open
  // connection.
  if (keep) *keep = std::move(*fd);
  return fmt::format("{:02x}", static_cast<unsigned char>(reply[3]));
}

TEST_F(GatewayTest, StudioTargetsGoThroughTheTunnel) {
  auto targets = gateway_build_targets({"10.77.0.0/16"}, std::string("http://studio.lan:8787"));
  ASSERT_TRUE(targets);
  start(std::make_shared<testing::AllowAll>(), *targets);
  state().tunnel_required = true;
  // On, but no tunnel yet: "not allowed".
  EXPECT_EQ(socks_connect(gateway_->port(), "studio.lan", server_->port()), "02");
  // A name outside the studio network that does not resolve: host unreachable.
  EXPECT_EQ(socks_connect(gateway_->port(), "no-such-host.invalid", 80), "04");

  set_control({{"map", {{"studio.lan", "127.0.0.1"}}}});
  auto session = helper_start(launch(), testing::sample_config());
  ASSERT_TRUE(session);
  gateway_set_tunnel(state(), (*session)->dialer());
  auto through = run_curl({"--socks5-hostname", fmt::format("127.0.0.1:{}", gateway_->port()),
                           fmt::format("http://studio.lan:{}/inside", server_->port())});
  EXPECT_EQ(through.out, "hello /inside");
  EXPECT_EQ(requests().back(), "dial studio.lan");

  // Tunnelled connections close on a change; direct ones stay.
  platform::UniqueFd tunnelled, direct;
  ASSERT_EQ(socks_connect(gateway_->port(), "studio.lan", server_->port(), &tunnelled), "00");
  ASSERT_EQ(socks_connect(gateway_->port(), "127.0.0.1", server_->port(), &direct), "00");
  // The targets are the same as before: setting them again is enough to end the tunnelled
  // connections.
  gateway_set_target(state(), *targets);
  char b;
  auto ended = read_some(tunnelled.get(), std::span<char>(&b, 1), deadline_after(std::chrono::seconds(5)));
  ASSERT_TRUE(ended);
  // Zero bytes is the end of the stream; running out of time would have been an error instead.
  EXPECT_EQ(*ended, 0u);
  // Nothing was sent on this connection before, so an answer shows that it still relays in both
  // directions.
  ASSERT_TRUE(write_all(direct.get(), "GET /still HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  char buf[64];
  auto answered = read_some(direct.get(), buf, deadline_after(std::chrono::seconds(5)));
  ASSERT_TRUE(answered);
  EXPECT_TRUE(std::string_view(buf, *answered).starts_with("HTTP/1.1 200"));

  // The helper refusing a destination.
  set_control({{"dialCode", "notAllowed"}});
  // The control file is read for each dial, so the running helper follows the change.
  // socks_code_for gives a refused destination the same code as a missing tunnel.
  EXPECT_EQ(socks_connect(gateway_->port(), "studio.lan", 80), "02");
}

TEST_F(GatewayTest, FirstBytes) {
  start(std::make_shared<testing::AllowAll>());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(gateway_->port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto client = [&] { return std::move(*connect_tcp(reinterpret_cast<sockaddr*>(&a), sizeof a, deadline_after(std::chrono::seconds(5)))); };
  // True for an orderly end as well as a reset, and false only when time runs out. The 10 s must
  // stay longer than the 5 s the gateway grants a silent client.
  auto closed_by_gateway = [](int fd) {
    char b;
    auto n = read_some(fd, std::span<char>(&b, 1), deadline_after(std::chrono::seconds(10)));
    // Unread bytes make the close a reset.
    return n ? *n == 0 : n.error().kind != IoErrorKind::timed_out;
  };
  for (std::string first : {std::string("\x04"), std::string("G")}) {
    auto fd = client();
    // One text serves both cases: "G" completes it to a plain GET, while 0x04 takes the place of
    // that letter. Neither is 0x05 or the start of a CONNECT.
    ASSERT_TRUE(write_all(fd.get(), first + "ET / HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(closed_by_gateway(fd.get()));
  }
  { auto fd = client(); }  // closed before a byte: counted
  auto silent = client();   // nothing for 5 s: closed, not counted
  EXPECT_TRUE(closed_by_gateway(silent.get()));
  // The 0x04 byte, the "G" and the early close make 3. Waiting for the silent client also leaves
  // time for the early close to be counted.
  EXPECT_EQ(state().rejected_count.load(), 3u);
}

TEST(PeerCheck, TcpTableAndAncestry) {
  sockaddr_storage peer{}, local{};
  auto& p = reinterpret_cast<sockaddr_in&>(peer);
  auto& l = reinterpret_cast<sockaddr_in&>(local);
  p.sin_family = l.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &p.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &l.sin_addr);
  p.sin_port = htons(40000);
  l.sin_port = htons(8080);
  std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
      "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000 00:00000000 00000000     0        0 222 1\n";
  // The socket wanted is the client's, whose row has the peer as its local address: inode 222. Row
  // 0 is the same connection seen from the other end.
  EXPECT_EQ(tcp_socket_inode(table, peer, local), 222u);
  p.sin_port = htons(40001);
  EXPECT_EQ(tcp_socket_inode(table, peer, local), std::nullopt);
  sockaddr_storage v6{};
  v6.ss_family = AF_INET6;
  // For an IPv6 peer no owner is found, and the answer is empty instead of a wrong pid.
  EXPECT_EQ(peer_owner_pid(v6, local), std::nullopt);

  // A process of this program's own is allowed; a child with another name is not.
  WebViewPeerCheck check(std::vector<std::string>{"sleep"});
  EXPECT_TRUE(check.allow_process(::getpid()));
  platform::ChildGroup group;
  auto sleeper = group.spawn({.argv = {"sleep", "30"}}, {.out = platform::Stdio::null, .err = platform::Stdio::null});
  ASSERT_TRUE(sleeper);
  // The ":" after sleep keeps sh from replacing itself with its last command, so the pid goes on
  // belonging to a process named sh.
  auto nested = group.spawn({.argv = {"sh", "-c", "sleep 30; :"}}, {.out = platform::Stdio::null, .err = platform::Stdio::null});
  ASSERT_TRUE(nested);
  // Gives both children time to start their programs, because the check goes by process name.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(check.allow_process(sleeper->pid));
  // The same process with another list of names: being a child of this program is not enough.
  EXPECT_FALSE(WebViewPeerCheck(std::vector<std::string>{"WebKitWebProcess"}).allow_process(sleeper->pid));
  EXPECT_FALSE(check.allow_process(nested->pid));  // sh is no web view process
}

}  // namespace
}  // namespace novra::net
