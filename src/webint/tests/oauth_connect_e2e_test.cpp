// Connecting a chip to a real authorisation server (oidc-provider on
// loopback), with the consent given or refused in Debian's chromium.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "novra-caps/oauth_bundle.hpp"
#include "platform/find_program.hpp"
#include "platform/run_process.hpp"
#include "platform/spawn_process.hpp"
#include "src/webint/tests/webint_fixture.hpp"
#include "testing/missing_requirement.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

namespace fs = std::filesystem;
using novra::testing::HttpReply;
using Request = novra::testing::HttpRequest;

const fs::path kPeers = fs::path(NOVRA_SOURCE_DIR) / "src/webint/tests/peers";
// The consent script is given this directory, whose node_modules hold the browser driver.
const fs::path kUi = fs::path(NOVRA_SOURCE_DIR) / "ui";

// Names the first thing that is missing, or returns nullopt when the whole flow can run.
std::optional<std::string> missing_peers() {
  if (!platform::find_program("node")) return "node is not installed (scripts/setup installs it)";
  if (!fs::exists(kPeers / "node_modules/oidc-provider")) return "npm ci has not been run in src/webint/tests/peers";
  if (!fs::exists(kUi / "node_modules/playwright-core")) return "ui/node_modules lacks playwright-core";
  if (!platform::find_program("chromium")) return "chromium is not installed";
  return std::nullopt;
}

// The authorisation server, for the life of one test.
class OidcServer {
 public:
  // Starts the server with its output on a pipe and waits for the first line, a JSON object that
  // holds the issuer address. On any failure issuer_ stays empty, which SetUp checks.
  OidcServer() {
    platform::ProcessSpec desc;
    desc.argv = {platform::find_program("node")->string(), "oidc_server.mjs"};
    desc.working_dir = kPeers;
    auto child = platform::spawn_process(desc, {platform::Stdio::null, platform::Stdio::pipe, platform::Stdio::null});
    if (!child) return;
    pid_ = child->pid;
    std::string line;
    pollfd p{child->stdout_fd.get(), POLLIN, 0};
    // The line may arrive in pieces, so they are gathered until a newline is seen. The limit of 20
    // seconds applies to each wait, not to the whole loop.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) > 0) {
      char buffer[512];
      ssize_t got = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
      // Zero means that the server closed its output, usually by exiting, and a negative value is
      // an error; neither will bring the rest of the line.
      if (got <= 0) break;
      line.append(buffer, static_cast<std::size_t>(got));
    }
    // With exceptions turned off, empty or broken text gives a discarded value, which is not an
    // object, so issuer_ is left empty and nothing is thrown.
    auto doc = nlohmann::json::parse(line.substr(0, line.find('\n')), nullptr, false);
    if (doc.is_object() && doc.contains("issuer")) issuer_ = doc["issuer"];
  }
  ~OidcServer() {
    // Without a started server pid_ is -1, and the calls below would reach processes that are not
    // ours.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& issuer() const { return issuer_; }
  // Asks the server itself how many token requests it has had, so both the first exchange and
  // later renewals count. A failed query gives -1, which no test expects.
  int token_requests() const {
    platform::ProcessSpec desc;
    desc.argv = {"curl", "-s", issuer_ + "/__token_requests"};
    auto ran = platform::run_process(desc);
    if (!ran || !ran->succeeded()) return -1;
    return nlohmann::json::parse(ran->stdout_bytes)["count"].get<int>();
  }

 private:
  pid_t pid_ = -1;
  std::string issuer_;
};

class OAuthConnect : public testing::WebintFixture {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(missing_peers());
    ASSERT_FALSE(oidc_.issuer().empty()) << "the authorisation server did not start";
    chip("web", {"oauth:studio-id", "http:127.0.0.1"});
    chip("other", {"http:127.0.0.1"});
    WebintServices services;
    // The app's clock is the real one plus skew_, so a test can make a token expire without
    // waiting.
    services.now_secs = [this] { return real_now() + skew_.load(); };
    // Stands in for opening the user's browser: it records the address and lets a script answer
    // the consent page on a thread of its own. It must return at once, because the script finishes
    // only after its redirect has been answered, and the connect command is still running to do
    // that.
    services.open_url = [this](const std::string& url) -> std::expected<void, novra::shell::ShellError> {
      opened_.push_back(url);
      consent_.emplace_back([this, url] {
        platform::ProcessSpec desc;
        desc.argv = {platform::find_program("node")->string(), "consent.mjs", kUi.string(), url, choice_};
        desc.working_dir = kPeers;
        // Longer than the app's 60-second window, so the script is not cut off while the app is
        // still waiting for it.
        desc.timeout = std::chrono::seconds(90);
        auto ran = platform::run_process(desc);
        // Taken only after the script has ended, so a reader is not held up for the length of the
        // run.
        std::lock_guard lock(mutex_);
        browser_saw_ = ran ? ran->stdout_bytes + ran->stderr_bytes : std::string("consent script did not run");
      });
      return {};
    };
    services.oauth_window = std::chrono::seconds(60);
    start(std::move(services));
  }
  void TearDown() override {
    // Destroying a thread that was not joined would end the process. A test that joins the threads
    // itself must also clear the vector, or they would be joined twice here.
    for (auto& t : consent_) t.join();
  }

  static std::uint64_t real_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  }
  nlohmann::json config() const {
    return {{"authUrl", oidc_.issuer() + "/auth"}, {"tokenUrl", oidc_.issuer() + "/token"},
            {"clientId", "novra-chip"}, {"scopes", {"openid"}}};
  }
  std::string browser_saw() {
    std::lock_guard lock(mutex_);
    return browser_saw_;
  }
  // The Authorization header a fetch with the grant carried.
  std::string resource_auth(const std::string& chip_id) {
    // The resource server answers with the Authorization header it was sent, so the body shows
    // exactly which token the app used, or "none" if it sent no header.
    auto got = ok("caps_http_fetch", {{"pluginId", chip_id}, {"req", {{"url", resource_.base_url() + "/me"}, {"auth", {{"oauth", "studio-id"}}}}}});
    return got.is_object() ? got["body"].get<std::string>() : "failed";
  }

  OidcServer oidc_;
  novra::testing::LoopbackHttpServer resource_{[](const Request& r) {
    auto it = r.headers.find("authorization");
    return novra::testing::text_reply(200, it == r.headers.end() ? "none" : it->second);
  }};
  // Atomic because the app may read the clock on other threads while a test moves it.
  std::atomic<std::uint64_t> skew_{0};
  // Read by the consent thread, so a test has to set it before it connects.
  std::string choice_ = "allow";
  std::vector<std::string> opened_;
  std::vector<std::thread> consent_;
  std::mutex mutex_;  // guards browser_saw_
  std::string browser_saw_;
};

TEST_F(OAuthConnect, ConnectRefreshAndDisconnect) {
  EXPECT_EQ(ok("caps_oauth_status", {{"pluginId", "web"}, {"provider", "studio-id"}}), nlohmann::json({{"connected", false}}));
  // Taken before the flow starts. The token lives 600 seconds from some moment within the flow, so
  // its expiry must lie between this time + 600 and the time after the flow + 600.
  const std::uint64_t before = real_now();
  auto connected = ok("caps_oauth_connect", {{"pluginId", "web"}, {"provider", "studio-id"}, {"config", config()}});
  ASSERT_TRUE(connected.is_object()) << browser_saw();
  EXPECT_EQ(connected["connected"], true);
  EXPECT_GE(connected["expiresAt"].get<std::uint64_t>(), before + 600);
  EXPECT_LE(connected["expiresAt"].get<std::uint64_t>(), real_now() + 600);
  EXPECT_FALSE(connected.contains("account"));
  // The script's output is complete only once its thread has ended. The vector is then cleared so
  // that TearDown finds nothing left to join.
  for (auto& t : consent_) t.join();
  consent_.clear();
  EXPECT_NE(browser_saw().find("You can close this window and return to the app."), std::string::npos) << browser_saw();

  // The browser was sent to the provider with the PKCE parameters.
  ASSERT_EQ(opened_.size(), 1u);
  for (std::string part : {"client_id=novra-chip", "response_type=code", "redirect_uri=http%3A%2F%2F127.0.0.1%3A",
                           "code_challenge_method=S256", "scope=openid"})
    EXPECT_NE(opened_[0].find(part), std::string::npos) << part << " in " << opened_[0];
  auto stored = novra::caps::oauth_bundle_load(*credentials_, "web", "studio-id").value();
  EXPECT_TRUE(stored.refresh.has_value());
  EXPECT_EQ(stored.token_url, oidc_.issuer() + "/token");
  EXPECT_EQ(ok("caps_oauth_status", {{"pluginId", "web"}, {"provider", "studio-id"}}),
            nlohmann::json({{"connected", true}, {"expiresAt", stored.expiry}}));

  EXPECT_EQ(resource_auth("web"), "Bearer " + stored.access) << "the stored access token is used while it is fresh";
  const int exchanges = oidc_.token_requests();
  // The single request was the exchange of the code for tokens; the fetch just made needed none.
  EXPECT_EQ(exchanges, 1);

  // An hour later the token is due: concurrent requests renew it once.
  skew_ = 3600;
  // Sized before the threads start and never resized, so each thread can write through a reference
  // to its own element.
  std::vector<std::string> answers(4);
  std::vector<std::thread> callers;
  for (auto& a : answers) callers.emplace_back([&] { a = resource_auth("web"); });
  for (auto& t : callers) t.join();
  // With the clock 3600 seconds ahead, a token that lived 600 is long expired, and all four
  // callers find it so. One renewal must serve them all: since the provider rotates refresh
  // tokens, a second one with the old token could be refused.
  EXPECT_EQ(oidc_.token_requests(), exchanges + 1);
  auto renewed = novra::caps::oauth_bundle_load(*credentials_, "web", "studio-id").value();
  EXPECT_NE(renewed.access, stored.access);
  EXPECT_NE(renewed.refresh, stored.refresh);  // the provider rotates them
  for (const auto& a : answers) EXPECT_EQ(a, "Bearer " + renewed.access);

  EXPECT_EQ(run("caps_oauth_disconnect", {{"pluginId", "web"}, {"provider", "studio-id"}}), "ok:null");
  // Disconnecting again is no error.
  EXPECT_EQ(run("caps_oauth_disconnect", {{"pluginId", "web"}, {"provider", "studio-id"}}), "ok:null");
  EXPECT_EQ(ok("caps_oauth_status", {{"pluginId", "web"}, {"provider", "studio-id"}}), nlohmann::json({{"connected", false}}));
  // Without a grant the fetch is refused; it is not sent on without the header.
  EXPECT_EQ(error("caps_http_fetch", {{"pluginId", "web"}, {"req", {{"url", resource_.base_url() + "/me"}, {"auth", {{"oauth", "studio-id"}}}}}}),
            "permissionDenied: oauth provider 'studio-id' is not connected");
}

TEST_F(OAuthConnect, RefusedConsentEndsTheFlowAtOnce) {
  choice_ = "deny";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error("caps_oauth_connect", {{"pluginId", "web"}, {"provider", "studio-id"}, {"config", config()}}),
            "permissionDenied: oauth authorization refused: access_denied");
  // The refusal has to reach the app through the redirect. If the app missed it, the command would
  // last the full 60 seconds, and the limit of 50 would catch that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50));  // not the 60 s window
  for (auto& t : consent_) t.join();
  consent_.clear();
  EXPECT_NE(browser_saw().find("return to the app"), std::string::npos) << browser_saw();
  EXPECT_EQ(ok("caps_oauth_status", {{"pluginId", "web"}, {"provider", "studio-id"}}), nlohmann::json({{"connected", false}}));
  // A refused consent brings back no code, so there is nothing to exchange and the token endpoint
  // is never called.
  EXPECT_EQ(oidc_.token_requests(), 0);
}

}  // namespace
}  // namespace novra::app::webint
