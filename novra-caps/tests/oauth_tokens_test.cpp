/*
 * Drives OAuthTokens with an in-memory credential store, a scripted token endpoint and a settable
 * clock, so no test needs a network or real expiry. access_token loads the stored grant, returns
 * its token while enough time is left, and otherwise posts a refresh, saves the new grant and
 * returns the new token. When no usable token results, callers get the same "not connected" error,
 * whatever the cause. Callers that arrive together share one refresh.
 */
#include "novra-caps/oauth_tokens.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace novra::caps {
namespace {

constexpr std::uint64_t kNow = 1'800'000'000;

struct Fixture {
  platform::MemoryCredentialStore store;
  std::mutex mutex;  // guards posts
  std::vector<std::pair<std::string, FormPairs>> posts;
  std::function<std::expected<TokenResponse, CapError>()> reply = [] {
    return TokenResponse{"fresh", std::nullopt, 120};
  };
  std::atomic<std::uint64_t> now{kNow};
  // Declared last because it refers to the members above: it is built after them and destroyed
  // before them. The lambdas capture this, so a Fixture has to stay where it was built.
  OAuthTokens tokens{store,
                     [this](const std::string& url, const FormPairs& form) {
                       {
                         // The lock covers just the recording and is released before reply(),
                         // which may block for long in the concurrent test.
                         std::lock_guard lock(mutex);
                         posts.emplace_back(url, form);
                       }
                       return reply();
                     },
                     [this] { return now.load(); }};

  // Replaces the stored grant, so a test can call it again to change the expiry. It returns void
  // because ASSERT_TRUE leaves the function with a plain return.
  void save(std::uint64_t expiry, std::optional<std::string> refresh = "rt", std::vector<std::string> scopes = {}) {
    ASSERT_TRUE(oauth_bundle_save(store, "chip", "gh",
                                  TokenBundle{"stored", std::move(refresh), expiry, "https://id.example/token", "cid",
                                              std::nullopt, std::move(scopes)})
                    .has_value());
  }
  TokenBundle bundle() { return oauth_bundle_load(store, "chip", "gh").value(); }
};

const std::string kNotConnected = "oauth provider 'gh' is not connected";

TEST(OAuthTokens, RefreshesAtSixtySecondsLeftAndNotBefore) {
  Fixture f;
  // The refresh limit is inclusive: with 61 seconds left the stored token is returned and nothing
  // is posted, with 60 left the refresh runs.
  f.save(kNow + 61);
  EXPECT_EQ(f.tokens.access_token("chip", "gh").value(), "stored");
  EXPECT_TRUE(f.posts.empty());
  f.save(kNow + 60, "rt", {"read", "write"});
  EXPECT_EQ(f.tokens.access_token("chip", "gh").value(), "fresh");
  ASSERT_EQ(f.posts.size(), 1u);
  EXPECT_EQ(f.posts[0].first, "https://id.example/token");
  EXPECT_EQ(f.posts[0].second, (FormPairs{{"grant_type", "refresh_token"}, {"refresh_token", "rt"}, {"client_id", "cid"}, {"scope", "read write"}}));
  auto saved = f.bundle();
  EXPECT_EQ(saved.access, "fresh");
  EXPECT_EQ(saved.refresh, "rt");  // kept: the reply gave none
  // The expiry counts from the clock at the refresh, kNow plus the reply's 120, not from the old
  // expiry of kNow + 60.
  EXPECT_EQ(saved.expiry, kNow + 120);
  EXPECT_EQ(saved.scopes, (std::vector<std::string>{"read", "write"}));
}

TEST(OAuthTokens, ReplyShapesTheNewGrant) {
  struct Case {
    std::optional<std::uint64_t> expires_in;
    std::optional<std::string> refresh_token;
    std::uint64_t expiry;
    std::string refresh;
  };
  // A reply without expires_in gets 3600 seconds, while an explicit 0 is taken literally and gives
  // an expiry of kNow. A refresh token in the reply replaces the stored "rt".
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, kNow + 3600, "rt"},
      {0, "rotated", kNow, "rotated"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.save(kNow - 5);
    f.reply = [&] { return TokenResponse{"new", c.refresh_token, c.expires_in}; };
    EXPECT_EQ(f.tokens.access_token("chip", "gh").value(), "new");
    EXPECT_EQ(f.bundle().expiry, c.expiry);
    EXPECT_EQ(f.bundle().refresh, c.refresh);
    EXPECT_EQ(f.posts[0].second.size(), 3u);  // no scope pair for an empty list
  }
}

TEST(OAuthTokens, FailuresAreNotConnectedAndKeepTheGrant) {
  Fixture f;
  EXPECT_EQ(f.tokens.access_token("chip", "gh").error().message, kNotConnected);
  // Due for a refresh but without a refresh token: the call fails before anything is posted.
  f.save(kNow, std::nullopt);
  auto no_refresh = f.tokens.access_token("chip", "gh");
  EXPECT_EQ(no_refresh.error().code, core::ApiErrorCode::permissionDenied);
  EXPECT_EQ(no_refresh.error().message, kNotConnected);
  EXPECT_EQ(f.bundle().access, "stored");  // not deleted
  EXPECT_TRUE(f.posts.empty());

  f.save(kNow);
  f.reply = [] { return std::unexpected(CapError::io("status 401")); };
  EXPECT_EQ(f.tokens.access_token("chip", "gh").error().message, kNotConnected);
  EXPECT_EQ(f.bundle().access, "stored");

  f.reply = [] { return TokenResponse{"new", std::nullopt, 100}; };
  f.store.fail_writes(platform::CredentialError{platform::CredentialErrorKind::failed, "full"});
  EXPECT_EQ(f.tokens.access_token("chip", "gh").error().message, kNotConnected);  // an unsaved token is not used
}

TEST(OAuthTokens, ConcurrentCallersShareOneRefresh) {
  Fixture f;
  f.save(kNow);
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  // Holds the first refresh open until the test releases it, so the other callers arrive while it
  // is under way.
  f.reply = [&] {
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return open; });
    return TokenResponse{"once", "rt2", 3600};
  };
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<std::string> got(6);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i)
    callers.emplace_back([&, i] { got[i] = f.tokens.access_token("chip", "gh").value_or("failed"); });
  // The pause makes the overlap likely but does not guarantee it. A caller that comes late still
  // passes, since it finds "once" saved with 3600 seconds left and posts nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let every caller reach the refresh
  {
    std::lock_guard lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  // After the joins no thread is running, so posts and got can be read without their locks.
  for (auto& t : callers) t.join();
  EXPECT_EQ(f.posts.size(), 1u);
  for (const auto& g : got) EXPECT_EQ(g, "once");
}

}  // namespace
}  // namespace novra::caps
