// Sign-in with an e-mail code through the headless shell's command channel,
// against the fake backend, with the session in the real Secret Service
// (gnome-keyring on a private session bus that this test starts): the
// session survives a restart of the program, sign-out clears it, and every
// change reaches the pages as a `cloudSessionChanged` event.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <nlohmann/json.hpp>

#include "platform/run_process.hpp"
#include "platform/spawn_process.hpp"
#include "platform/tests/private_keyring.hpp"
#include "testing/scratch_dir.hpp"
#include "src/app/http_client.hpp"
#include "tests/fake_cloud/fake_cloud.hpp"

namespace novra {
namespace {

using json = nlohmann::json;
namespace beast = boost::beast;
namespace asio = boost::asio;

using platform::testing::inside_private_keyring;

// One run of the headless program.
class Program {
 public:
  explicit Program(const std::filesystem::path& data, const std::string& cloud_url) : data_(data) {
    std::filesystem::remove(data_ / "headless.json");
    platform::ProcessSpec desc;
    // The real program, pointed at the fake backend by its settings.
    std::ofstream(data_ / "settings.json")
        << json{{"launchAtLogin", false}, {"cloudUrl", cloud_url}, {"cloudPublishableKey", testing::FakeCloud::kPublishableKey}}.dump();
    desc.argv = {NOVRA_PROGRAM, "--headless"};
    desc.env = {{"NOVRA_DATA_DIR", data_.string()}};
    auto child = platform::spawn_process(desc, {platform::Stdio::null, platform::Stdio::null, platform::Stdio::inherit});
    if (!child) throw std::runtime_error(child.error().text());
    pid_ = child->pid;
    for (int i = 0; i < 300 && !std::filesystem::exists(data_ / "headless.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(data_ / "headless.json");
    json d = json::parse(in);
    url_ = d["url"];
    token_ = d["token"];
    host_ = url_.substr(7, url_.size() - 8);  // "127.0.0.1:<port>"
  }
  ~Program() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // {"ok": value} or {"err": error}.
  json call(const std::string& command, const json& args = json::object()) {
    app::HttpClientConfig config;
    config.total_timeout = std::chrono::seconds(30);
    app::HttpClient client(config);
    app::HttpRequest r;
    r.method = "POST";
    r.url = url_ + "ipc/" + command;
    r.headers = {{"authorization", "Bearer " + token_}, {"content-type", "application/json"}};
    r.body = args.dump();
    auto reply = client.send(r);
    if (!reply) return json{{"transport", reply.error().message}};
    json body = json::parse(reply->body, nullptr, false);
    return reply->status == 200 ? json{{"ok", body}} : json{{"err", body}};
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
    json next() {
      beast::flat_buffer buffer;
      ws_.read(buffer);
      return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // The next engine event of that type.
    json next_event(std::string_view type) {
      for (;;) {
        json m = next();
        if (m.value("kind", "") == "event" && m["payload"].value("type", "") == type) return m["payload"];
      }
    }

   private:
    asio::io_context io_;
    beast::websocket::stream<asio::ip::tcp::socket> ws_;
  };
  std::unique_ptr<Events> events() { return std::make_unique<Events>(host_, token_); }

 private:
  std::filesystem::path data_;
  pid_t pid_ = -1;
  std::string url_, token_, host_;
};

const auto* const kKeyring = ::testing::AddGlobalTestEnvironment(new platform::testing::PrivateKeyringEnvironment);

TEST(CloudEndToEnd, InnerSignInSurvivesRestartAndSignOutClears) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private keyring of CloudEndToEnd.OnPrivateKeyring";
  testing::FakeCloud fake;
  novra::testing::ScratchDir scratch;
  std::filesystem::path data = scratch.path() / "data";
  std::filesystem::create_directories(data);
  const std::string email = "ada@example.com";

  {
    Program program(data, fake.base_url());
    auto events = program.events();
    EXPECT_EQ(program.call("cloud_session"), (json{{"ok", {{"signedIn", false}}}}));
    EXPECT_EQ(program.call("cloud_send_code", {{"email", " " + email + " "}}), (json{{"ok", nullptr}}));
    std::string code = fake.code_for(email).value();
    auto verified = program.call("cloud_verify_code", {{"email", email}, {"code", code}});
    std::string user = fake.user_id_for(email).value();
    json signed_in = {{"signedIn", true}, {"email", email}, {"userId", user}};
    EXPECT_EQ(verified, (json{{"ok", signed_in}}));
    EXPECT_EQ(events->next_event("cloudSessionChanged")["session"], signed_in);
  }

  fake.clear_requests();
  {
    Program restarted(data, fake.base_url());
    std::string user = fake.user_id_for(email).value();
    EXPECT_EQ(restarted.call("cloud_session"),
              (json{{"ok", {{"signedIn", true}, {"email", email}, {"userId", user}}}}))
        << "the session came back from the Secret Service";
    EXPECT_TRUE(restarted.call("cloud_rpc", {{"name", "get_me"}}).contains("ok"));
    EXPECT_EQ(fake.count("POST", "/auth/v1/"), 0u) << "no new sign-in was needed";

    auto events = restarted.events();
    EXPECT_EQ(restarted.call("cloud_sign_out"), (json{{"ok", {{"signedIn", false}}}}));
    EXPECT_EQ(events->next_event("cloudSessionChanged")["session"], (json{{"signedIn", false}}));
    EXPECT_EQ(fake.count("POST", "/auth/v1/logout"), 1u);
  }

  {
    Program after(data, fake.base_url());
    EXPECT_EQ(after.call("cloud_session"), (json{{"ok", {{"signedIn", false}}}}));
    EXPECT_EQ(after.call("cloud_rpc", {{"name", "get_me"}})["err"]["message"],
              "cloud:not_signed_in: sign in to Novra Cloud");
  }
}

TEST(CloudEndToEnd, OnPrivateKeyring) {
  platform::testing::run_inner_tests_on_private_keyring("CloudEndToEnd.Inner*", 1);
}

}  // namespace
}  // namespace novra
