// The chip commands end to end in the headless shell: real HTTP calls on its
// command endpoint, real packages from GNU tar, a real minisign signature,
// and the loopback team server.
#include <chrono>
#include <future>
#include <thread>

#include "novra-caps/blob_pool.hpp"
#include "novra-plugins/package.hpp"
#include "novra-windows/genie.hpp"
#include "novra-windows/window_ops.hpp"
#include "platform/private_files.hpp"
#include "platform/sha256.hpp"
#include "shell/headless_shell.hpp"
#include "shell/scheme_url.hpp"
#include "src/app/http_client.hpp"
#include "src/plugins/tests/chips_fixture.hpp"
#include "tests/fake_team_server/fake_team_server.hpp"

namespace novra::app::plugins::testing {
namespace {

// Passes everything to the shell and keeps a copy.
struct TeeSink final : shell::EventSink {
  // Both are references, so the shell and the log must outlive the sink.
  shell::EventSink& shell;
  EventLog& log;
  TeeSink(shell::EventSink& s, EventLog& l) : shell(s), log(l) {}
  void emit(std::string_view name, std::string payload) override {
    // The log gets its copy first because the next line moves the payload away. A test that polls
    // the log can therefore see an event slightly before the shell has it.
    log.emit(name, payload);
    shell.emit(name, std::move(payload));
  }
  void emit_to(std::span<const std::string> labels, std::string_view name, std::string payload) override {
    log.emit_to(labels, name, payload);
    shell.emit_to(labels, name, std::move(payload));
  }
  // Work goes to the shell alone, so it runs once and leaves no trace in the log.
  void post_to_main(std::function<void()> work) override { shell.post_to_main(std::move(work)); }
};

// The text travels as an argument, which cannot hold a zero byte, so this suits text files such as
// minisign's keys and signatures but not packages. printf %s adds no newline, and -w0 keeps base64
// from breaking the result into lines.
std::string b64(const std::string& text) {
  const auto run = novra::testing::run_program({"sh", "-c", "printf %s \"$0\" | base64 -w0", text});
  EXPECT_TRUE(run.succeeded()) << run.err;
  return run.out;
}

class Headless : public ChipsFixture {
 protected:
  // The sink, the scheme and the command handler are all in place before the thread starts,
  // because the loop and chips_setup use them from there. The loop has its own thread so that the
  // test body is free to make blocking HTTP calls to it.
  Headless() {
    auto made = shell::make_headless_shell({dir_.path() / "discovery", 0});
    EXPECT_TRUE(made.has_value());
    shell_ = std::move(*made);
    tee_ = std::make_unique<TeeSink>(*shell_, events_);
    app_.events = tee_.get();
    chips_register_scheme(runtime_, *shell_, shell::scheme_origin(shell::kAppScheme));
    shell_->set_ipc_handler(table_->handler());
    main_ = std::thread([this] { shell_->run([this] { chips_setup(runtime_, app_, *shell_); }); });
  }
  // The loop must be told to exit before the join, or the join would never return. A test that
  // joins main_ itself has to leave another joinable thread in it.
  ~Headless() override {
    shell_->exit(0);
    main_.join();
  }

  // {status, body} of POST /ipc/<command>.
  std::pair<long, nlohmann::json> ipc(const std::string& command, const nlohmann::json& args) {
    // Any HTTP status is returned for the caller to judge. No response at all fails the test and
    // gives {0, null}; a body that is not JSON becomes a discarded value instead of an exception.
    auto client = HttpClients().timeout(60);
    HttpRequest request;
    request.method = "POST";
    request.url = shell_->url() + "ipc/" + command;
    request.headers = {{"Authorization", "Bearer " + shell_->token()}, {"Content-Type", "application/json"}};
    request.body = args.dump();
    auto response = client->send(request);
    EXPECT_TRUE(response.has_value());
    if (!response) return {0, nullptr};
    return {response->status, nlohmann::json::parse(response->body, nullptr, false)};
  }
  // A wrong status is recorded but does not stop the test, so the caller goes on with whatever
  // body came back.
  nlohmann::json ipc_ok(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    auto [status, body] = ipc(command, args);
    EXPECT_EQ(status, 200) << command << " " << body;
    return body;
  }
  std::pair<long, std::string> get(const std::string& path) {
    auto client = HttpClients().timeout(60);
    HttpRequest request;
    request.url = shell_->url() + path;
    request.headers = {{"Authorization", "Bearer " + shell_->token()}};
    auto response = client->send(request);
    EXPECT_TRUE(response.has_value());
    return response ? std::pair{response->status, response->body} : std::pair{0L, std::string()};
  }

  nlohmann::json wait_task(const nlohmann::json& task) {
    // Polls for at least 30 seconds (6000 times 5 ms). It searches the whole log each time, so a
    // task that ended before this call is found as well. On a timeout the null result also fails
    // the caller's comparison of the state.
    for (int i = 0; i < 6000; ++i) {
      for (const auto& e : events_.engine("taskProgress"))
        if (e.payload["task"]["id"] == task["id"] && e.payload["task"]["state"] != "running") return e.payload["task"];
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "task did not end";
    return nullptr;
  }

  std::string package(const std::string& id, const std::string& version) {
    // The folder name matters beyond this method: the signing step of the install test expects the
    // archive beside it, as the same name with .chip added.
    const fs::path folder = dir_.path() / "work" / (id + "-" + version);
    write_chip(folder, id, version);
    return make_package(folder);
  }

  novra::testing::FakeTeamServer server_;
  // Declared before tee_, which refers to it: members are destroyed in reverse order, so the sink
  // goes first.
  std::unique_ptr<shell::HeadlessShell> shell_;
  std::unique_ptr<TeeSink> tee_;
  std::thread main_;
};

// What the overlay's timer did at shutdown: a window call from a worker
// after the main loop ended. It fails at once instead of waiting for ever.
TEST_F(Headless, WindowCallsAfterTheMainLoopEndedFailAtOnce) {
  shell_->exit(0);
  main_.join();
  // The calls run on another thread so that a hang shows up as a timed wait instead of blocking
  // the test body.
  auto calls = std::async(std::launch::async, [this] {
    windows::ShellWindowOps ops(*shell_, false);
    const bool exists = ops.exists("main");
    const bool created = ops.create(windows::genie_overlay_spec()).has_value();
    const bool geometry = ops.inner_size("main").has_value();
    return std::vector<bool>{exists, created, geometry, ops.show("main")};
  });
  // Generous: only a hang takes this long.
  ASSERT_EQ(calls.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a window call hung";
  EXPECT_EQ(calls.get(), (std::vector<bool>{false, false, false, false}));
  // The thread was joined above, and joining it again in the destructor would throw. An empty
  // thread gives the destructor something to join.
  main_ = std::thread([] {});
}

TEST_F(Headless, AChipWindowIsRefusedSoThePageShowsTheChipInline) {
  install_on_disk(installed_root(), "board", "1.0.0");
  reload();
  // The chip is installed and enabled, so the refusal can be put down to the shell having no
  // window system.
  enable({"board"});
  auto [status, body] = ipc("chip_window_open", {{"chipId", "board"}, {"title", "Board"}, {"route", nullptr}, {"genie", nullptr}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["code"], "invalidState") << body;
  EXPECT_EQ(body["message"], "chip windows cannot open without a window system");
  for (const auto& label : shell_->window_labels()) EXPECT_FALSE(label.starts_with("pluginwin-")) << label;
}

TEST_F(Headless, AWindowAChipAsksForIsRefusedLikeItsOwnWindow) {
  install_on_disk(installed_root(), "board", "1.0.0", {"window:open"});
  install_on_disk(installed_root(), "plain", "1.0.0");
  reload();
  enable({"board", "plain"});
  auto [status, body] = ipc("caps_window_open", {{"pluginId", "board"}, {"req", {{"key", "notes"}, {"surface", "notes"}}}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body["code"], "invalidState") << body;
  EXPECT_EQ(body["message"], "chip windows cannot open without a window system");
  // The gate still answers first for a chip without the grant.
  auto [plain_status, plain] = ipc("caps_window_open", {{"pluginId", "plain"}, {"req", nullptr}});
  EXPECT_EQ(plain_status, 400);
  EXPECT_EQ(plain["code"], "permissionDenied") << plain;
  for (const auto& label : shell_->window_labels()) EXPECT_FALSE(label.starts_with("pluginwin-")) << label;
}

TEST_F(Headless, InstallSideloadServeAndRemoveThroughTheCommandEndpoint) {
  EXPECT_EQ(ipc_ok("set_server_session", {{"serverUrl", server_.base_url()}, {"token", server_.token()}}), nullptr);

  // From the team server, checked by digest.
  const std::string team_pkg = package("teamchip", "1.0.0");
  server_.add_plugin("teamchip", "1.0.0", team_pkg);
  // The command answers at once with a running task; the outcome arrives later as events, which is
  // why wait_task follows.
  auto task = ipc_ok("install_plugin", {{"id", "teamchip"}, {"version", "1.0.0"},
                                         {"sha256", platform::sha256_hex(team_pkg)},
                                         {"serverUrl", server_.base_url()}, {"token", server_.token()}});
  EXPECT_EQ(task["state"], "running");
  EXPECT_EQ(wait_task(task)["state"], "done");

  // From the cloud's public chip files, signed with minisign.
  const fs::path pub = dir_.path() / "k.pub", sec = dir_.path() / "k.sec";
  // -W makes a key without a password, so neither this call nor the signing below stops at a
  // prompt.
  const auto made = novra::testing::run_program({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()});
  ASSERT_TRUE(made.succeeded()) << made.out << made.err;
  // The setting takes the whole public key file in base64, not just its key line. It has to be set
  // before the signed chip is installed.
  runtime_.chips->config.signing_pubkey = b64(read_bytes(pub));
  const std::string cloud_pkg = package("cloudchip", "2.0.0");
  const fs::path cloud_file = dir_.path() / "work" / "cloudchip-2.0.0.chip";
  const auto signed_file = novra::testing::run_program(
      {"minisign", "-S", "-s", sec.string(), "-m", cloud_file.string(), "-x", cloud_file.string() + ".sig"});
  ASSERT_TRUE(signed_file.succeeded()) << signed_file.out << signed_file.err;
  // The address is the public storage prefix followed by the downloadPath given to the command,
  // cloudchip/2.0.0.chip. The signature is not served; it goes along in the command's arguments.
  server_.put_file("/storage/v1/object/public/chips/cloudchip/2.0.0.chip", cloud_pkg);
  {
    std::lock_guard lock(state_->shared->settings.mutex);
    state_->shared->settings.value.settings.cloudUrl = server_.base_url();
    state_->shared->settings.value.settings.cloudPublishableKey = "pk";
  }
  task = ipc_ok("install_plugin", {{"id", "cloudchip"}, {"version", "2.0.0"},
                                    {"sha256", platform::sha256_hex(cloud_pkg)},
                                    {"downloadPath", "cloudchip/2.0.0.chip"}, {"signature", b64(read_bytes(cloud_file.string() + ".sig"))}});
  EXPECT_EQ(wait_task(task)["state"], "done") << events_.engine("taskProgress").back().payload;

  // Sideloading: refused, then allowed by the team server.
  const std::string side_pkg = package("sidechip", "0.1.0");
  nlohmann::json bytes = nlohmann::json::array();
  // The loop variable is unsigned so that a byte such as 0xFF is sent as 255; a signed char would
  // turn it into -1.
  for (unsigned char c : side_pkg) bytes.push_back(c);
  auto [status, refusal] = ipc("sideload_plugin", {{"bytes", bytes}});
  EXPECT_EQ(status, 400);
  EXPECT_EQ(refusal["code"], "permissionDenied");
  // The same bytes are sent again below, so only the server's answer can explain the different
  // result.
  server_.set_can_sideload({200, R"({"canSideload":true})"});
  auto info = ipc_ok("sideload_plugin", {{"bytes", bytes}});
  EXPECT_EQ(info["sideload"], true);

  auto list = ipc_ok("plugins_list_installed");
  ASSERT_EQ(list.size(), 3u);
  // The list is in order of id, not of installation, which was teamchip, cloudchip, sidechip.
  EXPECT_EQ(list[0]["id"], "cloudchip");
  EXPECT_EQ(list[1]["id"], "sidechip");
  EXPECT_EQ(list[2]["id"], "teamchip");
  // These counts are exact, so a repeated progress report, or a change event from the refused
  // sideload, would fail here.
  EXPECT_EQ(events_.engine("taskProgress").size(), 4u);
  EXPECT_EQ(events_.engine("pluginsChanged").size(), 3u);

  // The installed files come back through the chip scheme.
  auto [code, page] = get("scheme/novra-plugin/teamchip/1.0.0/index.html");
  EXPECT_EQ(code, 200);
  EXPECT_EQ(page, "<!doctype html><title>teamchip</title>");
  EXPECT_EQ(get("scheme/novra-plugin/teamchip/1.0.0/nothing.js").first, 404);

  // The command returns the list as it stands after the removal, so three chips become two.
  list = ipc_ok("remove_plugin", {{"id", "teamchip"}});
  EXPECT_EQ(list.size(), 2u);
  EXPECT_FALSE(fs::exists(installed_root() / "teamchip"));
}

}  // namespace
}  // namespace novra::app::plugins::testing
