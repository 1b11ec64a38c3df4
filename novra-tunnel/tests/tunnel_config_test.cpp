// Turning an up request's configuration into the device's configuration
// text, the status read back from the device, and the pieces they use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "novra-tunnel/helper/data_server.hpp"
#include "novra-tunnel/ip_prefix.hpp"
#include "novra-tunnel/stack/dns_message.hpp"
#include "novra-tunnel/tunnel.hpp"
#include "novra-tunnel/wg_key.hpp"

namespace novra::tunnel {
namespace {

// 32 bytes 0x00..0x1f, and the same 31 bytes long.
const std::string kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const std::string kShortKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==";

TEST(WgKey, IsBase64OfExactly32Bytes) {
  EXPECT_EQ(hex_key(kKey).value(), kKeyHex);
  for (const std::string& bad : {kShortKey, std::string("not base64!"), std::string(""), kKey.substr(0, 43)}) {
    auto r = hex_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text, "invalid WireGuard key");
  }
}

TEST(TunnelConfig, InterfaceAddressesDropThePrefixAndQuoteWhatDoesNotParse) {
  auto ok = parse_addrs({" 10.77.0.2/32 ", "fd00::2/128", "10.1.2.3"});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].text(), "10.77.0.2");
  EXPECT_EQ((*ok)[1].text(), "fd00::2");
  EXPECT_EQ((*ok)[2].text(), "10.1.2.3");
  EXPECT_EQ(parse_addrs({}).error().text, "no interface address");
  EXPECT_EQ(parse_addrs({"10.0.0.1", "  host.example\t"}).error().text, "bad interface address \"host.example\"");
  EXPECT_EQ(parse_addrs({"10.0.0.1/33"}).error().text, "bad interface address \"10.0.0.1/33\"");
}

TEST(TunnelConfig, EndpointsSplitAtTheLastColon) {
  struct Case {
    const char* endpoint;
    const char* want;  // result, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {"192.0.2.1:51820", "192.0.2.1:51820", true},
      {"  192.0.2.1:51820 ", "192.0.2.1:51820", true},
      {"[2001:db8::1]:51820", "[2001:db8::1]:51820", true},
      {"localhost:51820", "127.0.0.1:51820", true},
      {"192.0.2.1", "bad endpoint \"192.0.2.1\"", false},
      {"2001:db8::1:51820", "bad endpoint \"2001:db8::1:51820\"", false},
      {":51820", "bad endpoint \":51820\"", false},
      {"192.0.2.1:port", "bad endpoint \"192.0.2.1:port\"", false},
      {"192.0.2.1:70000", "bad endpoint \"192.0.2.1:70000\"", false},
      {"no-such-host.invalid:51820", "endpoint unresolvable: no-such-host.invalid", false},
  };
  for (const Case& c : cases) {
    auto r = resolve_endpoint(c.endpoint);
    ASSERT_EQ(r.has_value(), c.ok) << c.endpoint;
    EXPECT_EQ(r ? *r : r.error().text, c.want) << c.endpoint;
  }
}

TEST(TunnelConfig, PeerTextHasItsLinesInOrderAndOnlyWhatIsSet) {
  Config cfg{.privateKey = kKey, .publicKey = kKey, .allowedIPs = {" 10.77.0.0/24", "fd00::/64 "}};
  EXPECT_EQ(peer_uapi(cfg, "192.0.2.1:51820").value(),
            "private_key=" + kKeyHex + "\npublic_key=" + kKeyHex +
                "\nendpoint=192.0.2.1:51820\nallowed_ip=10.77.0.0/24\nallowed_ip=fd00::/64\n");
  cfg.presharedKey = kKey;
  cfg.keepalive = 25;
  EXPECT_EQ(peer_uapi(cfg, "e:1").value(), "private_key=" + kKeyHex + "\npublic_key=" + kKeyHex +
                                               "\npreshared_key=" + kKeyHex +
                                               "\nendpoint=e:1\npersistent_keepalive_interval=25\nallowed_ip=10.77.0.0/"
                                               "24\nallowed_ip=fd00::/64\n");
  struct Case {
    Config cfg;
    const char* failure;
  };
  const Case cases[] = {
      {{.privateKey = kShortKey, .publicKey = kKey}, "private key: invalid WireGuard key"},
      {{.privateKey = kKey, .publicKey = "x"}, "peer public key: invalid WireGuard key"},
      {{.privateKey = kKey, .publicKey = kKey, .presharedKey = kShortKey}, "preshared key: invalid WireGuard key"},
  };
  for (const Case& c : cases) EXPECT_EQ(peer_uapi(c.cfg, "e:1").error().text, c.failure);
}

TEST(TunnelConfig, UpRefusesBadEntriesBeforeStartingAnything) {
  struct Case {
    Config cfg;
    const char* failure;
  };
  const Config good{.privateKey = kKey,
                    .addresses = {"10.77.0.2/32"},
                    .publicKey = kKey,
                    .endpoint = "192.0.2.1:51820",
                    .allowedIPs = {"10.77.0.0/24"}};
  auto with = [&](auto change) {
    Config c = good;
    change(c);
    return c;
  };
  const Case cases[] = {
      {with([](Config& c) { c.addresses = {}; }), "no interface address"},
      {with([](Config& c) { c.dns = {" 10.77.0.1", "dns.example"}; }), "bad DNS address \"dns.example\""},
      {with([](Config& c) { c.allowedIPs = {"10.77.0.0"}; }), "bad AllowedIPs entry \"10.77.0.0\""},
      {with([](Config& c) { c.endpoint = "nowhere"; }), "bad endpoint \"nowhere\""},
      {with([](Config& c) { c.privateKey = "short"; }), "private key: invalid WireGuard key"},
  };
  for (const Case& c : cases) {
    auto t = Tunnel::up([](std::string) {}, c.cfg, platform::steady_clock());
    ASSERT_FALSE(t) << c.failure;
    EXPECT_EQ(t.error().text, c.failure);
  }
}

TEST(TunnelStatus, ReadsTheLastOfEachKeyFromTheDeviceText) {
  struct Case {
    const char* text;
    Status want;
  };
  const Case cases[] = {
      {"", {.handshakeAgeSec = -1}},
      {"private_key=ab\nlisten_port=1\npublic_key=cd\nlast_handshake_time_sec=0\nrx_bytes=0\ntx_bytes=0\n",
       {.handshakeAgeSec = -1}},
      {"endpoint=192.0.2.1:51820\nlast_handshake_time_sec=990\nrx_bytes=92\ntx_bytes=148\n",
       {.handshakeAgeSec = 10, .rxBytes = 92, .txBytes = 148, .endpoint = "192.0.2.1:51820"}},
      {"rx_bytes=5\nrx_bytes=7\nno equals sign\ntx_bytes=x\nunknown=1\nendpoint=[fd00::1]:1",
       {.handshakeAgeSec = -1, .rxBytes = 7, .txBytes = 0, .endpoint = "[fd00::1]:1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(status_from_uapi(c.text, 1000), c.want) << c.text;
}

TEST(IpPrefix, ContainsAddressesOfItsFamilyOnly) {
  struct Case {
    const char* prefix;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.77.0.0/24", "10.77.0.255", true},  {"10.77.0.9/24", "10.77.0.1", true},
      {"10.77.0.0/24", "10.77.1.0", false},   {"0.0.0.0/0", "203.0.113.9", true},
      {"10.0.0.0/7", "11.255.0.1", true},     {"10.0.0.0/7", "12.0.0.1", false},
      {"0.0.0.0/0", "::ffff:10.0.0.1", false}, {"::/0", "10.0.0.1", false},
      {"fd00::/64", "fd00::1234", true},      {"fd00::/64", "fd00:0:0:1::1", false},
      {"10.77.0.1/32", "10.77.0.1", true},    {"10.77.0.1/32", "10.77.0.2", false},
  };
  for (const Case& c : cases) {
    auto p = parse_ip_prefix(c.prefix);
    auto a = parse_ip_address(c.address);
    ASSERT_TRUE(p && a) << c.prefix << " " << c.address;
    EXPECT_EQ(p->contains(*a), c.inside) << c.prefix << " " << c.address;
  }
  for (const char* bad : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/33", "fd00::/129", "10.0.0.0/-1", "x/8", "10.0.0.0/8/8"})
    EXPECT_FALSE(parse_ip_prefix(bad)) << bad;
}

TEST(DnsMessage, AsksOneQuestionAndReadsCompressedAnswers) {
  auto q = stack::build_query(0xbeef, "echo.studio.test", stack::RecordType::A);
  ASSERT_TRUE(q);
  const std::vector<std::uint8_t> want_q = {0xbe, 0xef, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'e', 'c', 'h', 'o', 6, 's',
                                            't',  'u',  'd', 'i', 'o', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  EXPECT_EQ(*q, want_q);
  const std::string bad_names[] = {"", ".", "a..b", std::string(64, 'x') + ".test"};
  for (const std::string& bad : bad_names)
    EXPECT_FALSE(stack::build_query(1, bad, stack::RecordType::A)) << bad;

  // The question, a CNAME, then two A records whose names point back at it.
  std::vector<std::uint8_t> reply = want_q;
  reply[2] = 0x81;
  reply[3] = 0x80;
  reply[7] = 3;
  auto add = [&](std::uint16_t type, std::vector<std::uint8_t> data) {
    reply.insert(reply.end(), {0xc0, 12, std::uint8_t(type >> 8), std::uint8_t(type), 0, 1, 0, 0, 0, 60, 0,
                               std::uint8_t(data.size())});
    reply.insert(reply.end(), data.begin(), data.end());
  };
  add(5, {1, 'x', 0xc0, 12});
  add(1, {10, 77, 0, 1});
  add(1, {10, 77, 0, 2});
  auto a = stack::parse_answer(reply, 0xbeef, stack::RecordType::A);
  ASSERT_EQ(a.status, stack::AnswerStatus::Addresses);
  ASSERT_EQ(a.addresses.size(), 2u);
  EXPECT_EQ(a.addresses[0].text(), "10.77.0.1");
  EXPECT_EQ(a.addresses[1].text(), "10.77.0.2");
  EXPECT_EQ(stack::parse_answer(reply, 0xbeee, stack::RecordType::A).status, stack::AnswerStatus::Malformed);
  EXPECT_EQ(stack::parse_answer(std::span(reply).first(reply.size() - 2), 0xbeef, stack::RecordType::A).status,
            stack::AnswerStatus::Malformed);
  auto nx = want_q;
  nx[2] = 0x81;
  nx[3] = 0x83;
  EXPECT_EQ(stack::parse_answer(nx, 0xbeef, stack::RecordType::A).status, stack::AnswerStatus::NoSuchName);
}

TEST(DataServer, TokensAreEqualOnlyWhenWhollyEqual) {
  const std::string token(64, 'a');
  EXPECT_TRUE(helper::tokens_equal(token, token));
  EXPECT_FALSE(helper::tokens_equal(token, token.substr(0, 63)));
  EXPECT_FALSE(helper::tokens_equal(token, token.substr(0, 63) + "b"));
  EXPECT_FALSE(helper::tokens_equal(token, "b" + token.substr(1)));
  EXPECT_FALSE(helper::tokens_equal(token, ""));
}

}  // namespace
}  // namespace novra::tunnel
