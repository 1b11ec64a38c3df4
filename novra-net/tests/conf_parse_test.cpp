/*
 * Pins how WireGuard configuration text becomes a TunnelConfig, and how that config is written to
 * JSON, read back and reduced to a view. The tests build their input from minimal_conf or from
 * section fragments and change little at a time, so a failure points at one rule. Parse errors and
 * warnings are compared as full text, so a change of wording in the parser has to be made here as
 * well.
 */
#include "novra-net/conf_parse.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-net/tests/test_keys.hpp"
#include "novra-net/tunnel_config.hpp"

namespace novra::net {
namespace {

using testing::kPresharedKey;
using testing::kPrivateKey;
using testing::kPublicKey;

// Holds just the five required keys; FailuresInOrder shows that leaving out any one of them is an
// error. [Peer] comes last, so a test can add peer keys by appending to the end.
std::string minimal_conf() {
  return fmt::format(
      "[Interface]\nPrivateKey = {}\nAddress = 10.0.0.2/32\n\n[Peer]\nPublicKey = {}\nEndpoint = vpn.example:51820\n"
      "AllowedIPs = 10.0.0.0/24\n",
      kPrivateKey, kPublicKey);
}

TEST(ConfParse, MinimalFileImportsWithDefaults) {
  auto parsed = parse_tunnel_conf(minimal_conf());
  ASSERT_TRUE(parsed) << parsed.error().detail;
  EXPECT_TRUE(parsed->warnings.empty());
  const TunnelConfig& c = parsed->config;
  EXPECT_EQ(c.privateKey, kPrivateKey);
  EXPECT_EQ(c.addresses, std::vector<std::string>{"10.0.0.2/32"});
  EXPECT_TRUE(c.dns.empty());
  // Neither MTU nor PersistentKeepalive is in the text, so 1420 and 0 are defaults.
  EXPECT_EQ(c.mtu, 1420);
  EXPECT_EQ(c.keepalive, 0);
  EXPECT_EQ(c.endpoint, "vpn.example:51820");
  // The exact text fixes the key order. It also shows that an empty dns list is written, while an
  // absent preshared key is left out.
  EXPECT_EQ(tunnel_config_json_text(c),
            fmt::format(R"({{"privateKey":"{}","addresses":["10.0.0.2/32"],"dns":[],"mtu":1420,"publicKey":"{}",)"
                        R"("endpoint":"vpn.example:51820","allowedIPs":["10.0.0.0/24"],"keepalive":0}})",
                        kPrivateKey, kPublicKey));
}

TEST(ConfParse, WarningsForScriptsSearchDomainsAndUnknownKeys) {
  // The lines above the first header belong to no section: the private key there is merely warned
  // about, while PostUp still gets the message for scripts. Further down, section and key names
  // match in any case, "#" ends a value, and a second Address adds to the list.
  std::string text = fmt::format(
      "PostUp = iptables -A\nprivatekey = {0}\n[INTERFACE]\nPrivateKey = {0} # the key\nListenPort = 51820\n"
      "DNS = 10.0.0.1, corp.example\nAddress = 10.0.0.2/32\nAddress = fd00::2/128\n; note\n"
      "[PEER]\nallowedips = 10.0.0.0/24,,192.168.1.0/24\nPublicKey = {1}\nEndpoint=a:1\nMTU = 1280\n",
      kPrivateKey, kPublicKey);
  // The line starting with a semicolon has no "=".
  auto failed = parse_tunnel_conf(text);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), NetError::conf_invalid(R"(unreadable line "; note")"));

  // The text has a single semicolon. Once it is gone, " note\n" is 6 characters, and cutting them
  // joins the lines around it cleanly.
  std::erase(text, ';');
  std::size_t note = text.find(" note\n");
  text.erase(note, 6);
  auto parsed = parse_tunnel_conf(text);
  ASSERT_TRUE(parsed) << parsed.error().detail;
  // Warnings follow the order of the file and give key names in lower case.
  EXPECT_EQ(parsed->warnings, (std::vector<std::string>{
                                  "ignored postup (Novra never runs scripts or changes this computer's routing)",
                                  R"(ignored unknown setting "privatekey")",
                                  "ignored listenport (Novra never runs scripts or changes this computer's routing)",
                                  R"(ignored DNS search domain "corp.example")",
                                  R"(ignored unknown setting "mtu")",
                              }));
  EXPECT_EQ(parsed->config.dns, std::vector<std::string>{"10.0.0.1"});
  EXPECT_EQ(parsed->config.addresses, (std::vector<std::string>{"10.0.0.2/32", "fd00::2/128"}));
  // The empty item between the two commas is dropped without a warning.
  EXPECT_EQ(parsed->config.allowedIPs, (std::vector<std::string>{"10.0.0.0/24", "192.168.1.0/24"}));
  // MTU = 1280 stood under [PEER], where it is an unknown setting, so the default stays.
  EXPECT_EQ(parsed->config.mtu, 1420);
}

// The error field is the detail given to conf_invalid, so a case must fail for the stated reason
// and not just fail.
struct FailCase {
  const char* name;
  std::string text;
  std::string error;
};

// Several texts have more than one problem, and the order decides which is reported. A bare
// [Interface] also lacks its keys, yet the missing [Peer] wins. A malformed key wins even over a
// missing [Peer] section, so key format and unreadable lines are reported ahead of the section
// count.
TEST(ConfParse, FailuresInOrder) {
  std::string iface = fmt::format("[Interface]\nPrivateKey = {}\nAddress = 10.0.0.2/32\n", kPrivateKey);
  std::string peer = fmt::format("[Peer]\nPublicKey = {}\nEndpoint = e:1\nAllowedIPs = 10.0.0.0/24\n", kPublicKey);
  const FailCase cases[] = {
      {"no peer even without interface keys", "[Interface]\n", "expected exactly one [Peer] section, found 0"},
      {"two peers", iface + peer + peer, "expected exactly one [Peer] section, found 2"},
      {"header with spaces", iface + "[ Peer ]\n", R"(unreadable line "[ Peer ]")"},
      {"key only above the first header", fmt::format("PrivateKey = {}\n", kPrivateKey) + "[Interface]\nAddress=1\n" + peer,
       "missing PrivateKey"},
      {"no public key", iface + "[Peer]\nEndpoint = e:1\nAllowedIPs = 10.0.0.0/24\n", "missing peer PublicKey"},
      {"no endpoint", iface + fmt::format("[Peer]\nPublicKey = {}\nAllowedIPs = 1\n", kPublicKey),
       "missing peer Endpoint"},
      {"no address", fmt::format("[Interface]\nPrivateKey = {}\n", kPrivateKey) + peer, "missing Address"},
      {"no allowed ranges", iface + fmt::format("[Peer]\nPublicKey = {}\nEndpoint = e:1\n", kPublicKey),
       "missing AllowedIPs"},
      {"key without padding", "[Interface]\nPrivateKey = Uuv8Y6vsrOMvQrtpaL+8Kxn76OED08iR/mDnF0xt78K\n",
       "PrivateKey is not a valid WireGuard key"},
      {"31-byte key", iface + "[Peer]\nPublicKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==\n",
       "PublicKey is not a valid WireGuard key"},
      {"33-byte key", iface + "[Peer]\nPresharedKey = AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g\n",
       "PresharedKey is not a valid WireGuard key"},
      {"url-safe key", "[Interface]\nPrivateKey = Uuv3S4dbtRNzLmhzcG-6Moe36JCU35pL_iOoN9aj90A=\n",
       "PrivateKey is not a valid WireGuard key"},
      {"mtu too large", iface + "MTU = 65536\n" + peer, "MTU is not a number"},
      {"mtu negative", iface + "MTU = -1\n" + peer, "MTU is not a number"},
      {"mtu empty", iface + "MTU =\n" + peer, "MTU is not a number"},
      {"keepalive hex", iface + peer + "PersistentKeepalive = 0x19\n", "PersistentKeepalive is not a number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_tunnel_conf(c.text);
    // error() may only be read from a failed result, so a text that parses ends the test here,
    // with the name of its case.
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), NetError::conf_invalid(c.error)) << c.name;
  }
}

TEST(ConfParse, NumbersAndOptionalKeys) {
  // The appended lines fall under [Peer]. 025 is read as decimal 25; as octal it would be 21.
  std::string text = minimal_conf() + fmt::format("PresharedKey = {}\nPersistentKeepalive = 025\n", kPresharedKey);
  // MTU belongs to [Interface], so its line goes in front of the [Peer] header. The plus sign and
  // the carriage return must both be accepted.
  text.replace(text.find("[Peer]"), 6, "MTU = +1280\r\n[Peer]");
  auto parsed = parse_tunnel_conf(text);
  ASSERT_TRUE(parsed) << parsed.error().detail;
  EXPECT_EQ(parsed->config.mtu, 1280);
  EXPECT_EQ(parsed->config.keepalive, 25);
  EXPECT_EQ(parsed->config.presharedKey, std::string(kPresharedKey));
  auto zero = parse_conf_u16("0", "MTU");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, 0);
  // A sign without digits must fail and not turn into 0.
  EXPECT_FALSE(parse_conf_u16("+", "MTU"));
}

TEST(TunnelConfigJson, ReaderRules) {
  auto parsed = parse_tunnel_conf(minimal_conf());
  ASSERT_TRUE(parsed);
  std::string text = tunnel_config_json_text(parsed->config);
  auto back = tunnel_config_from_json_text(text);
  ASSERT_TRUE(back) << back.error().detail;
  EXPECT_EQ(*back, parsed->config);

  auto j = nlohmann::json::parse(text);
  // For the optional key null means absent, and an unknown key is ignored, not refused.
  j["presharedKey"] = nullptr;
  j["extra"] = 1;
  auto with_null = tunnel_config_from_json_text(j.dump());
  ASSERT_TRUE(with_null) << with_null.error().detail;
  EXPECT_FALSE(with_null->presharedKey);

  j = nlohmann::json::parse(text);
  j.erase("endpoint");
  EXPECT_FALSE(tunnel_config_from_json_text(j.dump()));
  // Parsed afresh, so that the endpoint erased above cannot be the cause of the next failures.
  j = nlohmann::json::parse(text);
  j["mtu"] = 65536;
  EXPECT_FALSE(tunnel_config_from_json_text(j.dump()));
  // The digits are fine but the type is not: a string is not converted to a number.
  j["mtu"] = "1420";
  EXPECT_FALSE(tunnel_config_from_json_text(j.dump()));
  std::string repeated = text;
  // Position 1 is right after the opening brace, so keepalive appears twice. A parsed JSON object
  // cannot hold both, which is why the text itself is edited.
  repeated.insert(1, R"("keepalive":1,)");
  EXPECT_FALSE(tunnel_config_from_json_text(repeated));
  EXPECT_FALSE(tunnel_config_from_json_text(""));
}

TEST(TunnelConfigJson, ViewHoldsNoKeys) {
  auto parsed = parse_tunnel_conf(minimal_conf() + fmt::format("PresharedKey = {}\n", kPresharedKey));
  ASSERT_TRUE(parsed);
  std::string view = tunnel_config_view_to_json(tunnel_config_view(parsed->config)).dump();
  EXPECT_EQ(view, R"({"addresses":["10.0.0.2/32"],"endpoint":"vpn.example:51820","allowedIPs":["10.0.0.0/24"],)"
                  R"("dns":[],"serverKeyFingerprint":"v/AHTqyL","hasPresharedKey":true})");
  // These searches keep their worth when the expected text above is extended: a key let in along
  // with a new field would still be caught.
  EXPECT_EQ(view.find(kPrivateKey), std::string::npos);
  EXPECT_EQ(view.find(kPresharedKey), std::string::npos);
}

}  // namespace
}  // namespace novra::net
