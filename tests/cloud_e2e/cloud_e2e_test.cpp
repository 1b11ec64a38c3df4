// Sign-in with an e-mail code through the headless shell's command channel,
// against the fake backend, with the session in the real Secret Service
// (gnome-keyring on a private session bus that this test starts): the
// session survives a restart of the program, sign-out clears it, and every
// change reaches the pages as a `cloudSessionChanged` event.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "platform/tests/private_keyring.hpp"
#include "src/tests/headless_program.hpp"
#include "testing/scratch_dir.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra {
namespace {

using json = nlohmann::json;
namespace beast = boost::beast;
namespace asio = boost::asio;

using platform::testing::inside_private_keyring;

// Settings that point the program at the fake backend, written before it starts.
const std::filesystem::path& with_cloud_settings(const std::filesystem::path& data, const std::string& cloud_url) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is returned. The folder must exist already, since an ofstream creates the
  // file but not its parent.
  std::ofstream(data / "settings.json")
      << json{{"launchAtLogin", false}, {"cloudUrl", cloud_url}, {"cloudPublishableKey", testing::FakeCloud::kPublishableKey}}.dump();
  return data;
}

// One run of the headless program.
class Program : public app::testing::HeadlessProgram {
 public:
  // with_cloud_settings runs while the base class's arguments are evaluated, so the settings are
  // on disk before the base constructor begins. Writing them in this constructor's body would be
  // too late.
  explicit Program(const std::filesystem::path& data, const std::string& cloud_url)
      : HeadlessProgram(NOVRA_PROGRAM, with_cloud_settings(data, cloud_url)) {}

  // {"ok": value} or {"err": error}.
  json call(const std::string& command, const json& args = json::object()) {
    // Hides the base's call, which returns plain text. "ok:null" becomes {"ok":null}, and an
    // answer with neither prefix is kept whole under "transport", so a failed comparison shows it.
    // Parsing is told not to throw: malformed JSON gives a discarded value instead.
    const std::string got = HeadlessProgram::call(command, args);
    if (got.starts_with("ok:")) return json{{"ok", json::parse(got.substr(3), nullptr, false)}};
    if (got.starts_with("err:")) return json{{"err", json::parse(got.substr(4), nullptr, false)}};
    return json{{"transport", got}};
  }

  // The page's event stream: engine events in the order sent.
  class Events {
   public:
    Events(const std::string& host, const std::string& token) : ws_(io_) {
      asio::ip::tcp::resolver resolver(io_);
      auto port = host.substr(host.find(':') + 1);
      asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", port));
      ws_.set_option(beast::websocket::stream_base::decorator([&](beast::websocket::request_type& req) {
        req.set(beast::http::field::authorization, "Bearer " + token);
        req.set(beast::http::field::origin, "http://" + host);
      }));
      ws_.handshake(host, "/events");
      next();  // hello
    }
    // Blocks until one whole message has come. A closed or failed connection throws, so it ends
    // the test instead of yielding an empty value.
    json next() {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next engine event of that type.
    json next_event(std::string_view type) {
      // Messages that do not match are read and dropped, so a caller that wants several types must
      // ask for them in the order they are sent.
      for (;;) {
        json m = next();
        if (m.value("kind", "") == "event" && m["payload"].value("type", "") == type) return m["payload"];
      }
    }

   private:
    // Declared before ws_, which is constructed from it and must be destroyed first.
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
  };
  std::unique_ptr<Events> events() { return std::make_unique<Events>(host(), token()); }
};

const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new platform::testing::PrivateKeyringEnvironment);

// Three runs share one data folder and one fake backend. Each block destroys its Program before
// the next one is constructed, so a session seen in a later run must have been stored outside the
// process.
TEST(CloudEndToEnd, InnerSignInSurvivesRestartAndSignOutClears) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring of CloudEndToEnd.OnPrivateKeyring";
  testing::FakeCloud fake;
  novra::testing::ScratchDir scratch;
  std::filesystem::path data = scratch.path() / "data";
  std::filesystem::create_directories(data);
  const std::string email = "ada@example.com";

  {
    Program program(data, fake.base_url());
    // The stream is opened before signing in, so that the change event has a listener when it is
    // sent.
    auto events = program.events();
    EXPECT_EQ(program.call("cloud_session"), (json{{"ok", {{"signedIn", false}}}}));
    // The address goes out with a space at each end, yet the code is looked up under the bare
    // address, so the spaces must be gone by the time the backend records it.
    EXPECT_EQ(program.call("cloud_send_code", {{"email", " " + email + " "}}), (json{{"ok", nullptr}}));
    std::string code = fake.code_for(email).value();
    auto verified = program.call("cloud_verify_code", {{"email", email}, {"code", code}});
    std::string user = fake.user_id_for(email).value();
    json signed_in = {{"signedIn", true}, {"email", email}, {"userId", user}};
    EXPECT_EQ(verified, (json{{"ok", signed_in}}));
    EXPECT_EQ(events->next_event("cloudSessionChanged")["session"], signed_in);
  }

  // Forgets the requests of the first run, so that the counts below cover the restarted program
  // alone.
  fake.clear_requests();
  {
    Program restarted(data, fake.base_url());
    std::string user = fake.user_id_for(email).value();
    EXPECT_EQ(restarted.call("cloud_session"),
              (json{{"ok", {{"signedIn", true}, {"email", email}, {"userId", user}}}}))
        << "the session came back from the Secret Service";
    EXPECT_TRUE(restarted.call("cloud_rpc", {{"name", "get_me"}}).contains("ok"));
    // Has to stay ahead of cloud_sign_out, which itself posts to /auth/v1/logout.
    EXPECT_EQ(fake.count("POST", "/auth/v1/"), 0u) << "no new sign-in was needed";

    auto events = restarted.events();
    EXPECT_EQ(restarted.call("cloud_sign_out"), (json{{"ok", {{"signedIn", false}}}}));
    EXPECT_EQ(events->next_event("cloudSessionChanged")["session"], (json{{"signedIn", false}}));
    EXPECT_EQ(fake.count("POST", "/auth/v1/logout"), 1u);
  }

  {
    // A fresh process shows that signing out removed the stored session and not just the one in
    // memory. The RPC that succeeded before is now refused.
    Program after(data, fake.base_url());
    EXPECT_EQ(after.call("cloud_session"), (json{{"ok", {{"signedIn", false}}}}));
    EXPECT_EQ(after.call("cloud_rpc", {{"name", "get_me"}})["err"]["message"],
              "cloud:not_signed_in: sign in to Novra Cloud");
  }
}

// The pattern matches the Inner test above but not this one, so the run on the private keyring
// does not start itself again.
TEST(CloudEndToEnd, OnPrivateKeyring) {
  platform::testing::run_inner_tests_on_private_keyring("CloudEndToEnd.Inner*", 1);
}

}  // namespace
}  // namespace novra
