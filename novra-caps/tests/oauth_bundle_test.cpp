/*
 * Checks how OAuth grants are turned into text, read back and kept in a credential store, and how
 * a token endpoint's reply is parsed. Saving writes the bundle's text under a key built from the
 * provider name, and loading parses that text again. An entry that is absent or does not parse
 * loads as nullopt, so callers see one "not connected" state for both.
 */
#include "novra-caps/oauth_bundle.hpp"

#include <gtest/gtest.h>

#include "novra-caps/chip_secrets.hpp"

namespace novra::caps {
namespace {

TEST(TokenBundle, StoredFormReadsBackUnchanged) {
  TokenBundle bare{"at", std::nullopt, 1700000000, "https://id.example/token", "client", std::nullopt, {}};
  EXPECT_EQ(token_bundle_to_text(bare).value(),
            R"({"access":"at","refresh":null,"expiry":1700000000,"token_url":"https://id.example/token","client_id":"client","account":null,"scopes":[]})");
  // The expiry is the largest 64-bit unsigned value, which a detour through a double or a signed
  // integer would change.
  TokenBundle full{"at", "rt", 18446744073709551615ull, "http://127.0.0.1:9/t", "c", "me", {"read", "write"}};
  for (const auto& b : {bare, full}) EXPECT_EQ(token_bundle_parse(token_bundle_to_text(b).value()).value(), b);
  // The byte 0xff is not valid UTF-8 and has no JSON form, so writing reports an error instead of
  // text.
  EXPECT_FALSE(token_bundle_to_text(TokenBundle{"\xff", {}, 0, "", "", {}, {}}).has_value());
}

TEST(TokenBundle, ReadingRules) {
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {R"({"scopes":["a"],"client_id":"c","token_url":"u","expiry":5,"access":"a"})", true},  // any order, optionals missing
      {R"({"access":"a","expiry":5,"token_url":"u","client_id":"c","refresh":null,"account":null,"extra":1})", true},
      {R"({"access":"a","expiry":5,"token_url":"u"})", false},  // no client_id
      {R"({"access":"a","expiry":-1,"token_url":"u","client_id":"c"})", false},
      {R"({"access":"a","expiry":"5","token_url":"u","client_id":"c"})", false},
      {R"(["a",null,5,"u","c",null,[]])", false},  // the stored form is an object
      {"not json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_bundle_parse(c.text).has_value(), c.reads) << c.text;
  // Row 0 leaves out refresh and account, and the missing refresh reads as nullopt, just as a
  // written null does.
  auto partial = token_bundle_parse(cases[0].text).value();
  EXPECT_EQ(partial.refresh, std::nullopt);
  EXPECT_EQ(partial.scopes, std::vector<std::string>{"a"});
}

TEST(TokenResponse, ExpiresInMustBeANonNegativeInteger) {
  struct Case {
    std::string text;
    bool reads;
    std::optional<std::uint64_t> expires_in;
  };
  // A missing expires_in reads as nullopt and an explicit 0 as 0. The two must stay apart, because
  // a caller may give a missing lifetime a default. A negative, fractional or quoted number
  // refuses the whole reply.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","token_type":"Bearer","scope":"x"})", true, std::nullopt},
      {R"({"access_token":"a","expires_in":0})", true, 0},
      {R"({"access_token":"a","expires_in":3599,"refresh_token":"r"})", true, 3599},
      {R"({"access_token":"a","expires_in":-1})", false, {}},
      {R"({"access_token":"a","expires_in":1.5})", false, {}},
      {R"({"access_token":"a","expires_in":"60"})", false, {}},
      {R"({"expires_in":60})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = token_response_parse(c.text);
    ASSERT_EQ(r.has_value(), c.reads) << c.text;
    if (r) {
      EXPECT_EQ(r->expires_in, c.expires_in) << c.text;
    }
  }
}

TEST(OAuthBundleStore, DamagedEntryReadsAsNotConnected) {
  platform::MemoryCredentialStore store;
  EXPECT_EQ(oauth_bundle_load(store, "chip", "gh"), std::nullopt);
  TokenBundle b{"at", "rt", 10, "u", "c", std::nullopt, {"s"}};
  ASSERT_TRUE(oauth_bundle_save(store, "chip", "gh", b).has_value());
  // The entry sits among the chip's ordinary secrets under "oauth:" plus the provider, holding
  // exactly the text of token_bundle_to_text.
  EXPECT_EQ(plugin_keychain_get(store, "chip", "oauth:gh"), token_bundle_to_text(b).value());
  EXPECT_EQ(oauth_bundle_load(store, "chip", "gh"), b);
  // Valid JSON but without client_id, so the parse fails and the load yields nullopt.
  ASSERT_TRUE(plugin_keychain_set(store, "chip", "oauth:gh", R"({"access":"a","expiry":1,"token_url":"u"})").has_value());
  EXPECT_EQ(oauth_bundle_load(store, "chip", "gh"), std::nullopt);
  store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::failed, "full"});
  // A failed store write reaches the caller with the store's own text after the "keychain write: "
  // prefix.
  EXPECT_EQ(oauth_bundle_save(store, "chip", "gh", b).error().message, "keychain write: full");
}

}  // namespace
}  // namespace novra::caps
