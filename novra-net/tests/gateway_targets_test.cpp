/*
 * Checks how configured ranges and a server URL become nets, hosts and suffixes, how a URL is
 * split into host and port, and how a dialled host is then sorted into Local, Inside or Outside. A
 * net is a pair of address and mask with the first octet in the top byte.
 */
#include "novra-net/gateway_targets.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace novra::net {
namespace {

// The text must be a valid dotted quad, since the result is dereferenced without a check.
std::uint32_t ip(const char* text) { return *parse_dotted_quad(text); }

TEST(GatewayTargets, BuildFromRangesAndServerUrl) {
  auto t = gateway_build_targets({"10.8.0.0/24", "fd00::/64", " 192.168.10.7 ", "10.1.2.3/8", "0.0.0.0/0"},
                                 std::string("https://*.Studio.Example./x"));
  ASSERT_TRUE(t);
  using P = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(t->nets, (std::vector<P>{{ip("10.8.0.0"), 0xFFFFFF00}, {ip("192.168.10.7"), 0xFFFFFFFF},
                                     {ip("10.0.0.0"), 0xFF000000}, {0, 0}}));
  EXPECT_TRUE(t->hosts.empty());
  // The star goes but the dot in front stays, so a.studio.example matches and studio.example does
  // not.
  EXPECT_EQ(t->suffixes, std::vector<std::string>{".studio.example"});

  auto with_port = gateway_build_targets({}, std::string("http://Server.Lan:8787"));
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->hosts, std::vector<std::string>{"server.lan"});

  for (const char* bad : {"10.0.0.0/33", "10.0.0/8", "10.0.0.01/8", "10.0.0.0/x", "256.0.0.1"}) {
    auto failed = gateway_build_targets({bad}, std::nullopt);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error(), NetError::conf_invalid(std::string("bad address range ") + bad));
  }
}

TEST(GatewayTargets, ParseTargetUrl) {
  const std::pair<const char*, std::optional<HostPort>> cases[] = {
      {"https://Server.Example/path", HostPort{"server.example", 443}},
      {"http://user:pw@host.lan:8080/x?y", HostPort{"host.lan", 8080}},
      {"https://[fd00::1]/", HostPort{"fd00::1", 443}},
      {"http://[fd00::1]:abc", HostPort{"fd00::1", 80}},
      {"http://host:abc", std::nullopt},
      {"http://host:", std::nullopt},
      {"http://host:65536", std::nullopt},
      {"wss://host", HostPort{"host", 80}},
      {"  HTTPS://h:+8443  ", HostPort{"h", 8443}},
      {"host.example", std::nullopt},
      {"http:///path", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(parse_target_url(url), expected) << url;
}

TEST(GatewayTargets, Classify) {
  auto t = *gateway_build_targets({"10.8.0.0/16"}, std::string("https://*.studio.example"));
  // The wildcard URL yields only a suffix, so an exact host is added by hand to cover both kinds.
  t.hosts.push_back("server.lan");
  const std::pair<const char*, TargetClass> cases[] = {
      {"LOCALHOST.", TargetClass::Local},         {"[127.0.0.1]", TargetClass::Local},
      {"app.localhost", TargetClass::Local},      {"169.254.0.9", TargetClass::Local},
      {"0.0.0.0", TargetClass::Local},            {"::1", TargetClass::Local},
      {"fe80::1", TargetClass::Local},            {"::ffff:127.0.0.1", TargetClass::Local},
      {"localhost.example", TargetClass::Outside}, {"::ffff:10.8.0.5", TargetClass::Inside},
      {"10.8.3.4", TargetClass::Inside},          {"10.9.0.1", TargetClass::Outside},
      {"fd00::1", TargetClass::Outside},          {"Server.LAN.", TargetClass::Inside},
      {"a.studio.example", TargetClass::Inside},  {"studio.example", TargetClass::Outside},
      {"010.8.0.1", TargetClass::Outside},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(classify_target(t, host), expected) << host;
}

}  // namespace
}  // namespace novra::net
