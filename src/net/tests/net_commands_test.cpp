/*
 * Runs the VPN commands through a real command table and compares their JSON answers, the stored
 * preference, the relay file and the status events. The fixture swaps in a memory credential
 * store, scripted dialogs, a recording event sink and a fake helper program, and points the data
 * folders at a scratch directory. Each test but the table check first calls make_host, choosing a
 * host with or without a gateway, and then sends commands or works on the host directly.
 */
#include "src/net/net_commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "novra-net/tests/helper_fixture.hpp"
#include "shell/scripted_dialogs.hpp"
#include "src/command/command_table.hpp"
#include "src/net/net_host.hpp"
#include "src/net/net_setup.hpp"
#include "src/net/net_status.hpp"
#include "src/net/relay_file.hpp"
#include "src/tests/command_rows_check.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"
#include "src/tests/recording_sink.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::app::net {
namespace {

namespace vpn = novra::net;

// The DNS line mixes an address with a search domain so that an import has something to warn
// about; ranges becomes AllowedIPs, which a test can change to tell the new routes from the old.
std::string conf_text(std::string_view ranges = "10.0.0.0/24") {
  return fmt::format(
      "[Interface]\nPrivateKey = {}\nAddress = 10.0.0.2/32\nDNS = 10.0.0.1, corp.example\n[Peer]\nPublicKey = {}\n"
      "Endpoint = 127.0.0.1:51820\nAllowedIPs = {}\nPersistentKeepalive = 25\n",
      vpn::testing::kPrivateKey, vpn::testing::kPublicKey, ranges);
}

class NetCommands : public ::testing::Test {
 protected:
  NetCommands() {
    app_.state = &state_;
    app_.events = &sink_;
    app_.runtime = runtime_.get();
    app_.dialogs = &dialogs_;
    register_net_commands(table_);
  }
  // host_ and dialogs_ are declared after runtime_ and so destroyed before it; stopping here keeps
  // a task from running against them.
  ~NetCommands() override { runtime_.stop(); }

  // A NetHost as start-up makes it; with a gateway and a service when `active`.
  void make_host(bool active) {
    host_ = std::make_shared<NetHost>(creds_, [this](std::string_view s) { secrets_.emplace_back(s); });
    host_->token = std::string(64, 'e');
    host_->set_server_url("http://server.studio:8787");
    if (active) {
      // The gateway starts with empty targets, so targets found later were put there by a command.
      auto g = vpn::gateway_start({}, std::make_shared<vpn::testing::AllowAll>());
      ASSERT_TRUE(g);
      host_->service = std::make_shared<vpn::NetService>((*g)->state(), (*g)->port(),
                                                         vpn::NetServiceOptions{.helper_path = FAKE_HELPER});
      host_->gateway = std::move(*g);
      host_->set_allowed_ips({"10.0.0.0/24"});
    }
    state_.manage(host_);
  }

  std::string call(const std::string& command, const std::string& args = "{}") {
    auto c = app::testing::make_call(command, args);
    table_.dispatch(c.request);
    return app::testing::answer_of(c);
  }
  // Cuts off the three characters of "ok:" and parses the rest. With exceptions off, broken JSON
  // gives a discarded value instead of a parse error being thrown.
  nlohmann::json ok(const std::string& answer) {
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return nlohmann::json::parse(answer.substr(3), nullptr, false);
  }
  std::filesystem::path write_conf(std::string text) {
    auto path = data_.path() / "studio.conf";
    std::ofstream(path) << text;
    return path;
  }

  // Comes first because the environment overrides below are built from its path, and it outlives
  // them when the fixture is destroyed.
  novra::testing::ScratchDir data_;
  novra::testing::ScopedEnv data_env_{"NOVRA_DATA_DIR", data_.path().c_str()};
  novra::testing::ScopedEnv local_env_{"LOCALAPPDATA", (data_.path() / "local").c_str()};
  novra::testing::ScopedEnv control_env_{"NOVRA_FAKE_HELPER_CONTROL", (data_.path() / "none.json").c_str()};
  std::shared_ptr<platform::MemoryCredentialStore> creds_ = std::make_shared<platform::MemoryCredentialStore>();
  std::vector<std::string> secrets_;
  ManagedState state_;
  app::testing::RecordingSink sink_;
  app::testing::OwnedTaskRuntime runtime_;
  shell::ScriptedFileDialogs dialogs_;
  AppHandle app_;
  CommandTable table_{app_};
  std::shared_ptr<NetHost> host_;
};

TEST_F(NetCommands, MatchTheirRows) { app::testing::expect_table_matches_rows(table_); }

// No service exists here, so an import can store the configuration but not use it: restartRequired
// turns true while active stays false.
TEST_F(NetCommands, WithoutGatewayImportNeedsARestart) {
  make_host(false);
  EXPECT_EQ(call("net_status"),
            R"(ok:{"configured":false,"active":false,"enabled":false,"restartRequired":false,"summary":null,)"
            R"("status":{"state":"off","error":null,"peer":null},"gatewayRejected":0,"gatewayLastRejectedPid":null})");

  // An empty selection is how a cancelled dialog looks; the command answers null, not an error.
  dialogs_.push(std::vector<std::filesystem::path>{});
  EXPECT_EQ(call("net_import_conf", R"({"deleteFile":true})"), "ok:null");
  ASSERT_EQ(dialogs_.asked().size(), 1u);
  EXPECT_EQ(dialogs_.asked()[0].filters[0].name, "WireGuard config");
  EXPECT_EQ(dialogs_.asked()[0].filters[0].extensions, std::vector<std::string>{"conf"});

  auto path = write_conf(conf_text());
  dialogs_.push(std::vector<std::filesystem::path>{path});
  auto answer = ok(call("net_import_conf", R"({"deleteFile":true})"));
  EXPECT_EQ(answer["summary"]["serverKeyFingerprint"], std::string(vpn::testing::kPublicKey.substr(0, 8)));
  EXPECT_EQ(answer["warnings"], nlohmann::json::array({R"(ignored DNS search domain "corp.example")"}));
  EXPECT_EQ(answer["view"]["restartRequired"], true);
  EXPECT_EQ(answer["view"]["configured"], true);
  EXPECT_EQ(answer["view"]["enabled"], true);
  EXPECT_EQ(answer["view"]["active"], false);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The keys went to the redactor and never into an answer.
  EXPECT_NE(std::find(secrets_.begin(), secrets_.end(), vpn::testing::kPrivateKey), secrets_.end());
  EXPECT_EQ(answer.dump().find(vpn::testing::kPrivateKey), std::string::npos);

  // net_set_enabled succeeds without a service and leaves the flag alone.
  auto off = ok(call("net_set_enabled", R"({"enabled":false})"));
  EXPECT_EQ(off["enabled"], false);
  EXPECT_EQ(off["restartRequired"], true);
  auto removed = ok(call("net_remove_conf"));
  EXPECT_EQ(removed["configured"], false);
}

// A scripted string makes the dialog fail, where an empty list would mean a cancel; the answer has
// to be an error and the preference has to stay off.
TEST_F(NetCommands, ADialogThatCannotBeShownIsNotACancel) {
  make_host(false);
  dialogs_.push(std::string("file dialogs need a display; the program runs headless"));
  EXPECT_EQ(call("net_import_conf", R"({"deleteFile":true})"),
            R"(err:{"code":"internal","message":"file dialogs need a display; the program runs headless","retryable":false})");
  EXPECT_FALSE(vpn::load_tunnel_prefs(data_.path()));
}

// Three imports fail at different steps: the section count, reading the file and saving the key.
// deleteFile is true in the first and last, yet the file must survive, since it may be the user's
// sole copy of the key.
TEST_F(NetCommands, BadFilesChangeNothing) {
  make_host(false);
  auto path = write_conf(conf_text() + "[Peer]\n");
  dialogs_.push(std::vector<std::filesystem::path>{path});
  EXPECT_EQ(call("net_import_conf", R"({"deleteFile":true})"),
            R"(err:{"code":"confInvalid","message":"this VPN file can't be used: expected exactly one [Peer] section, found 2"})");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(vpn::load_tunnel_prefs(data_.path()));

  std::ofstream(path, std::ios::trunc) << "\xff\xfe";
  dialogs_.push(std::vector<std::filesystem::path>{path});
  EXPECT_TRUE(call("net_import_conf", R"({"deleteFile":false})").starts_with(R"(err:{"code":"confInvalid","message":"this VPN file can't be used: can't read the file: )"));

  creds_->fail_writes(platform::CredentialError{platform::CredentialErrorKind::unavailable, "no keyring"});
  // The text is valid again, which leaves the credential store as the cause of the failure.
  std::ofstream(path, std::ios::trunc) << conf_text();
  dialogs_.push(std::vector<std::filesystem::path>{path});
  // The raw string needs the delimiter j because the message contains a closing bracket followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(call("net_import_conf", R"({"deleteFile":true})"),
            R"j(err:{"code":"keyStoreUnavailable","message":"can't access this device's VPN key in the keyring: saving the VPN key failed (keyring error 1312)"})j");
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(vpn::load_tunnel_prefs(data_.path()));
}

// Follows one service through the switch: on without a configuration, on by import, off, then the
// configuration removed.
TEST_F(NetCommands, WithGatewayTheServiceFollowsTheSwitch) {
  make_host(true);
  EXPECT_EQ(call("net_set_enabled", R"({"enabled":true})"),
            R"(err:{"code":"notConfigured","message":"no studio VPN config on this device"})");
  EXPECT_TRUE(vpn::load_tunnel_prefs(data_.path()));  // stays on

  // A new configuration routes by its own ranges at once.
  auto path = write_conf(conf_text("10.9.0.0/16"));
  dialogs_.push(std::vector<std::filesystem::path>{path});
  auto imported = ok(call("net_import_conf", R"({"deleteFile":false})"));
  EXPECT_EQ(imported["view"]["status"]["state"], "starting");
  // The running service takes the new configuration directly, so no restart is asked for, unlike
  // in the test without a gateway.
  EXPECT_EQ(imported["view"]["restartRequired"], false);
  {
    auto& g = *host_->service->gateway();
    // The block ends the shared lock before the next commands, which may need to change the
    // targets.
    std::shared_lock lock(g.targets_mutex);
    ASSERT_EQ(g.targets.nets.size(), 1u);
    // A /16 mask has its upper 16 bits set; the fixture's earlier /24 would give 0xFFFFFF00.
    EXPECT_EQ(g.targets.nets[0].second, 0xFFFF0000u);
    EXPECT_EQ(g.targets.hosts, std::vector<std::string>{"server.studio"});
  }
  ASSERT_TRUE(host_->service->helper());

  // The relay file: 0600 in a 0700 folder, the token, vpnRequired following the switch.
  auto relay = dcc_relay_file_path();
  EXPECT_EQ(relay, data_.path() / "local" / "Novra" / "dcc-relay.json");
  struct stat st {};
  ASSERT_EQ(::stat(relay.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(relay.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto read_relay = [&] {
    std::ifstream in(relay);
    return nlohmann::json::parse(in, nullptr, false);
  };
  auto file = read_relay();
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["port"], host_->service->listen_port());
  EXPECT_EQ(file["token"], host_->token);
  EXPECT_EQ(file["serverUrl"], "http://server.studio:8787");
  EXPECT_EQ(file["vpnRequired"], true);
  EXPECT_EQ(file["pid"], ::getpid());

  auto off = ok(call("net_set_enabled", R"({"enabled":false})"));
  EXPECT_EQ(off["status"]["state"], "off");
  EXPECT_FALSE(host_->service->helper());
  // The file stays after switching off: it is rewritten with vpnRequired false, not removed.
  EXPECT_EQ(read_relay()["vpnRequired"], false);

  auto removed = ok(call("net_remove_conf"));
  EXPECT_EQ(removed["configured"], false);
  EXPECT_EQ(removed["restartRequired"], true);
  EXPECT_EQ(removed["summary"], nullptr);
}

TEST_F(NetCommands, RelayFileThatCannotBeWrittenTurnsTheRelayOff) {
  make_host(true);
  std::filesystem::create_directories(data_.path() / "local");
  // A plain file where the folder should be makes the write fail, whatever rights the test runs
  // with.
  std::ofstream(data_.path() / "local" / "Novra") << "not a folder";
  publish_dcc_relay_file(*host_);
  auto& g = *host_->service->gateway();
  std::shared_lock lock(g.relay_mutex);
  EXPECT_FALSE(g.relay);

  // A server URL without "://" leaves what was there.
  lock.unlock();
  std::filesystem::remove(data_.path() / "local" / "Novra");
  publish_dcc_relay_file(*host_);
  ASSERT_TRUE(std::filesystem::exists(dcc_relay_file_path()));
  host_->set_server_url("server.studio");
  // The same modification time shows that the file was neither rewritten nor replaced.
  auto before = std::filesystem::last_write_time(dcc_relay_file_path());
  publish_dcc_relay_file(*host_);
  EXPECT_EQ(std::filesystem::last_write_time(dcc_relay_file_path()), before);
}

TEST_F(NetCommands, StatusEventsFollowTheState) {
  make_host(true);
  net_status_emitter_start(*host_, sink_);
  // The emitter took its starting version before its thread was started, so this change counts
  // even if the thread isn't waiting yet.
  vpn::set_vpn_state(host_->service->state(), vpn::VpnStateCode::blocked, vpn::NetError::helper_crashed("restarting"),
                     std::nullopt);
  // The same state and error again must not count as a change, hence one event at the end.
  vpn::set_vpn_state(host_->service->state(), vpn::VpnStateCode::blocked, vpn::NetError::helper_crashed("restarting"),
                     std::nullopt);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto count = [&] {
    std::lock_guard lock(sink_.mutex);
    return sink_.events.size();
  };
  // Stops at the first event or after five seconds, so a missing event fails the test instead of
  // hanging it.
  while (count() == 0 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Gives an unwanted second event time to arrive before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto events = sink_.taken();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, kNetStatusEvent);
  auto payload = nlohmann::json::parse(events[0].second);
  EXPECT_EQ(payload["status"]["error"]["code"], "helperCrashed");
}

}  // namespace
}  // namespace novra::app::net
