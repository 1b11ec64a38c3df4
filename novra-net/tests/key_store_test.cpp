/*
 * Checks how the tunnel key store turns a config into one JSON credential and back, and how the
 * enabled flag is kept in a small preferences file. An in-memory credential store stands in for
 * the keyring, so a test can read the raw blob, plant a broken one or make an operation fail.
 * Failures are compared as whole NetError values, which ties the tests to the exact message texts.
 */
#include "novra-net/key_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "novra-net/tests/test_keys.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::net {
namespace {

TunnelConfig sample_config(bool with_psk) {
  TunnelConfig c;
  c.privateKey = testing::kPrivateKey;
  c.addresses = {"10.0.0.2/32"};
  c.publicKey = testing::kPublicKey;
  if (with_psk) c.presharedKey = std::string(testing::kPresharedKey);
  c.endpoint = "vpn.example:51820";
  c.allowedIPs = {"10.0.0.0/24"};
  return c;
}

TEST(TunnelKeyStore, RoundTripAndKeysReachTheRedactor) {
  platform::MemoryCredentialStore creds;
  std::vector<std::string> secrets;
  // Copies each key into an owning string, because a string_view need not stay valid after the
  // callback returns.
  TunnelKeyStore store(creds, [&](std::string_view s) { secrets.emplace_back(s); });

  auto missing = store.load();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), NetError::not_configured());

  // Saving hands over the private key first and the preshared key second; the public key is not
  // passed on.
  ASSERT_TRUE(store.save(sample_config(true)));
  EXPECT_EQ(secrets, (std::vector<std::string>{std::string(testing::kPrivateKey), std::string(testing::kPresharedKey)}));
  // Cleared so that the count after the load reflects only what the load itself registers.
  secrets.clear();

  auto loaded = store.load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, sample_config(true));
  // Keys read back are registered too: a later run never saved them.
  EXPECT_EQ(secrets.size(), 2u);

  auto blob = creds.read(kTunnelCredentialTarget);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, tunnel_config_json_text(sample_config(true)));

  ASSERT_TRUE(store.remove());
  ASSERT_TRUE(store.remove());  // a missing credential counts as removed
  EXPECT_EQ(store.load().error(), NetError::not_configured());
}

TEST(TunnelKeyStore, FailuresAreKeyStoreErrors) {
  platform::MemoryCredentialStore creds;
  // No callback is given here, so the failing save below has to return its error without one.
  TunnelKeyStore store(creds, nullptr);
  // One blob is not JSON at all and the other parses but lacks the endpoint key; both end in the
  // same message, so a caller can't tell them apart.
  const std::pair<std::string, std::string> unreadable[] = {
      {"empty", ""},
      {"no endpoint", R"({"privateKey":"a","addresses":[],"dns":[],"mtu":1,"publicKey":"b","allowedIPs":[],"keepalive":0})"},
  };
  for (const auto& [name, blob] : unreadable) {
    // Written straight to the credential store, since save() would produce only well-formed text.
    ASSERT_TRUE(creds.write(kTunnelCredentialTarget, "", blob));
    auto loaded = store.load();
    ASSERT_FALSE(loaded) << name;
    EXPECT_EQ(loaded.error(), NetError::key_store_unavailable("stored VPN config is unreadable")) << name;
  }

  // The error kind selects the number in the message: unavailable gives 1312 and failed gives
  // 1359. The backend's own text, "no bus" or "x", does not appear.
  creds.fail_reads(platform::CredentialError{platform::CredentialErrorKind::unavailable, "no bus"});
  EXPECT_EQ(store.load().error(), NetError::key_store_unavailable("reading the VPN key failed (keyring error 1312)"));
  creds.fail_writes(platform::CredentialError{platform::CredentialErrorKind::failed, "x"});
  EXPECT_EQ(store.save(sample_config(false)).error(),
            NetError::key_store_unavailable("saving the VPN key failed (keyring error 1359)"));
  creds.fail_removes(platform::CredentialError{platform::CredentialErrorKind::failed, "x"});
  EXPECT_EQ(store.remove().error(), NetError::key_store_unavailable("removing the VPN key failed (keyring error 1359)"));
}

TEST(TunnelPrefs, ReadsOnlyASingleBoolean) {
  novra::testing::ScratchDir dir;
  // With no file written yet, the flag reads as false.
  EXPECT_FALSE(load_tunnel_prefs(dir.path()));
  save_tunnel_prefs(dir.path(), true);
  EXPECT_TRUE(load_tunnel_prefs(dir.path()));
  std::ifstream in(tunnel_prefs_path(dir.path()));
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, R"({"enabled":true})");
  save_tunnel_prefs(dir.path(), false);
  EXPECT_FALSE(load_tunnel_prefs(dir.path()));

  // The value must be a real boolean in an object: 1 and [true] read as false. A repeated key is
  // refused even when both values are true, and so is text after the closing brace, while extra
  // whitespace and an unknown key such as "x" are accepted.
  const std::pair<const char*, bool> cases[] = {
      {R"({"enabled":1})", false},        {"{}", false}, {R"({"enabled":true,"enabled":true})", false},
      {R"( {"enabled" : true, "x": 2} )", true}, {R"({"enabled":true} x)", false}, {"[true]", false},
  };
  for (const auto& [text, expected] : cases) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the load reads it.
    std::ofstream(tunnel_prefs_path(dir.path()), std::ios::trunc) << text;
    EXPECT_EQ(load_tunnel_prefs(dir.path()), expected) << text;
  }
  // The data root is not created by saving.
  save_tunnel_prefs(dir.path() / "missing", true);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

}  // namespace
}  // namespace novra::net
