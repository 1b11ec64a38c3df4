// The switch, the status, the sessions the server acts for, and its starts,
// stops and restarts, through the command table.
#include <sys/stat.h>

#include "novra-core/build_info.hpp"
#include "novra-stores/paths.hpp"
#include "novra-log/log_ring.hpp"
#include "novra-log/test_log.hpp"
#include "novra-mcp/discovery.hpp"
#include "novra-mcp/discovery_publish.hpp"

#include <sys/wait.h>
#include "src/mcp/tests/mcp_fixture.hpp"
#include "src/tests/command_rows_check.hpp"
#include "testing/file_bytes.hpp"

namespace novra::app::mcp {
namespace {

using testing::McpFixture;
using novra::testing::write_file;

// The whole message must match, so callers build in variable parts such as the port.
bool logged(std::string_view message) {
  for (const auto& r : log::log_ring().newest(log::kLogRingCapacity))
    if (r.module == "mcp" && r.message == message) return true;
  return false;
}

class Lifecycle : public McpFixture {};

TEST_F(Lifecycle, CommandsMatchTheirRows) {
  app::testing::expect_table_matches_rows(table_);
  // The count is fixed here too, so a command added to the table needs this number changed.
  EXPECT_EQ(table_.size(), 5u);
}

TEST_F(Lifecycle, StatusWhileOffWithoutSession) {
  auto status = run("agent_mcp_status");
  // The text is compared whole, which fixes the order of the fields and also the absence of a port
  // and a session. The path goes through the JSON writer so that it is quoted and escaped as in
  // the answer.
  EXPECT_EQ(status, "ok:{\"enabled\":false,\"listening\":false,\"signedIn\":false,\"discoveryFile\":" +
                        nlohmann::json(stores::discovery_path().string()).dump() + "}");
  EXPECT_TRUE(run("agent_mcp_connection_json")
                  .starts_with(R"(err:{"code":"invalidArgument","message":"App MCP is not listening - enable Agent Access and sign in first")"));
}

TEST_F(Lifecycle, SwitchingOnWithoutSessionStartsNothingAndPersists) {
  auto status = run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  EXPECT_TRUE(status["enabled"]);
  EXPECT_FALSE(status["listening"]);
  EXPECT_FALSE(status["signedIn"]);
  EXPECT_FALSE(status.contains("session"));
  // Compared byte for byte: two spaces of indent and no newline at the end.
  EXPECT_EQ(novra::testing::read_file(stores::agent_mcp_pref_path()), "{\n  \"enabled\": true\n}");
  // A start begun by mistake gets time to finish first; otherwise the next check could pass merely
  // by coming too early.
  EXPECT_TRUE(mcp_wait_quiet(*state_, std::chrono::seconds(10)));
  EXPECT_FALSE(mcp_is_listening(*state_));
  EXPECT_TRUE(run("agent_mcp_set_enabled", {}).starts_with("err:")) << "the argument is required";
}

// Follows one server through its whole life: the start, the log line, the discovery entry, the
// connection settings handed to the user, and the stop, which has to undo the entry and close the
// port.
TEST_F(Lifecycle, StudioSessionStartsListeningAndPublishes) {
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  sign_in_studio();
  auto status = wait_status(true);
  EXPECT_EQ(status["session"], "studio");
  auto [port, token] = running();
  EXPECT_EQ(status["port"], port);
  EXPECT_TRUE(logged("app-mcp listening on 127.0.0.1:" + std::to_string(port)));

  DiscoveryDoc doc = discovery_read(stores::discovery_path());
  ASSERT_EQ(doc.entries.size(), 1u);
  const DiscoveryEntry& e = doc.entries[0];
  EXPECT_EQ(e.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(e.port, port);
  EXPECT_EQ(e.token, token);
  EXPECT_EQ(e.serverUrl, team_.base_url());
  EXPECT_EQ(e.session, "studio");
  // A studio session fills serverUrl and leaves cloudUrl unset; a cloud session does the reverse,
  // with an empty serverUrl.
  EXPECT_EQ(e.cloudUrl, std::nullopt);
  EXPECT_EQ(e.appVersion, novra::core::app_version());
  EXPECT_EQ(e.engineApi, "0.28.0");
  ASSERT_TRUE(e.loggedInUser);
  EXPECT_EQ(e.loggedInUser->username, "studio-user-1");
  EXPECT_EQ(e.loggedInUser->displayName, "Studio User");
  struct stat st {};
  ASSERT_EQ(::stat(stores::discovery_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the document holds bearer tokens";
  // Neither the temporary file nor the lock may outlive a finished publish.
  EXPECT_FALSE(std::filesystem::exists(discovery_temp_path(stores::discovery_path())));
  EXPECT_FALSE(std::filesystem::exists(discovery_lock_path(stores::discovery_path())));

  // The command's result is a JSON string that itself contains JSON, hence the second parse.
  // Comparing parsed values leaves the layout of the text open.
  auto config = nlohmann::json::parse(run_ok("agent_mcp_connection_json").get<std::string>());
  EXPECT_EQ(config, nlohmann::json::parse(R"({"mcpServers":{"novra":{"headers":{"Authorization":"Bearer )" + token +
                                          R"("},"type":"http","url":"http://127.0.0.1:)" + std::to_string(port) +
                                          R"(/mcp"}}})"));
  EXPECT_FALSE(run_ok("agent_mcp_connection_json").get<std::string>().ends_with("\n"));

  auto off = run_ok("agent_mcp_set_enabled", {{"enabled", false}});
  EXPECT_FALSE(off["listening"]);
  EXPECT_TRUE(logged("app-mcp stopped: disabled from Settings"));
  EXPECT_EQ(novra::testing::read_file(stores::agent_mcp_pref_path()), "{\n  \"enabled\": false\n}");
  // The command already reports that nothing is listening, but the entry and the port are checked
  // only after the background work has ended.
  EXPECT_TRUE(mcp_wait_quiet(*state_, std::chrono::seconds(20)));
  EXPECT_TRUE(discovery_read(stores::discovery_path()).entries.empty()) << "the stop removes the entry";
  EXPECT_EQ(testing::http_call(port, "POST", "/mcp", "{}", {}).status, 0) << "the port is closed";
}

// Walks through cloud sign-in, studio sign-in on top of it, cloud sign-out and studio sign-out.
// The studio session wins while both exist, so only the second and the last step disturb the
// running server.
TEST_F(Lifecycle, SessionChangesRestartOrStop) {
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  sign_in_cloud("ada@example.com");
  auto cloud_status = wait_status(true);
  EXPECT_EQ(cloud_status["session"], "cloud");
  auto first = running();
  DiscoveryDoc doc = discovery_read(stores::discovery_path());
  ASSERT_EQ(doc.entries.size(), 1u);
  EXPECT_EQ(doc.entries[0].serverUrl, "");
  EXPECT_EQ(doc.entries[0].cloudUrl, cloud_fake_.base_url());
  EXPECT_EQ(doc.entries[0].loggedInUser->username, "ada@example.com");
  EXPECT_EQ(doc.entries[0].loggedInUser->email, "ada@example.com");

  // A team-server session takes over: the server restarts as studio.
  sign_in_studio();
  // Looked up without waiting, so the stop must have been logged by the time the sign-in helper
  // returns.
  EXPECT_TRUE(logged("app-mcp stopped: signed-in account changed"));
  auto studio_status = wait_status(true);
  EXPECT_EQ(studio_status["session"], "studio");
  auto second = running();
  EXPECT_NE(second.second, first.second) << "a new token for every start";
  // The new server can be listening while work from the old one is still going on. Reading the
  // document before that ends could show the entries in a passing state.
  EXPECT_TRUE(mcp_wait_tasks(*state_, std::chrono::seconds(20)));
  doc = discovery_read(stores::discovery_path());
  ASSERT_EQ(doc.entries.size(), 1u) << "exactly the new entry";
  EXPECT_EQ(doc.entries[0].token, second.second);

  // A cloud sign-out while the studio session stands changes nothing.
  sign_out_cloud();
  // Port and token are compared as a pair. Since a restart brings a new token, equality proves
  // that the server was left running.
  EXPECT_EQ(running(), second);

  // Clearing the studio session with nobody signed in stops the server.
  set_studio_session("", "");
  EXPECT_TRUE(logged("app-mcp stopped: signed out"));
  EXPECT_FALSE(mcp_is_listening(*state_));
  EXPECT_EQ(run_ok("agent_mcp_status")["signedIn"], false);
}

// The document starts with ports 1 (this process), 2 (its parent), 3 (a process that has ended)
// and 4 (process 1). Publishing port 5000 drops 1 as its own and 3 as dead, keeps the others in
// order and appends, giving 2, 4, 5000.
TEST_F(Lifecycle, PublishReplacesOwnEntriesAndUnpublishTakesOnlyItsPort) {
  pid_t child = ::fork();
  // The child is waited for right after it exits, so its pid no longer names a process. It leaves
  // through _exit to keep the forked copy from running the test program's exit handlers.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  auto other = [](std::uint32_t pid, std::uint16_t port) {
    DiscoveryEntry e;
    e.pid = pid;
    e.port = port;
    e.buildType = "release";
    e.appVersion = "0.3.3";
    e.token = "t";
    e.engineApi = "0.28.0";
    return e;
  };
  const auto self = static_cast<std::uint32_t>(::getpid());
  const auto parent = static_cast<std::uint32_t>(::getppid());
  const auto doc = stores::discovery_path();
  // The folder has to exist before the document can be written into it.
  ASSERT_TRUE(discovery_create_folder(doc));
  ASSERT_TRUE(discovery_write(doc, DiscoveryDoc{1, {other(self, 1), other(parent, 2), other(static_cast<std::uint32_t>(child), 3),
                                                    other(1, 4)}}));
  sign_in_studio();
  auto published = mcp_discovery_publish(ctx(), std::string(64, 'c'), 5000);
  ASSERT_TRUE(published) << published.error().text;
  EXPECT_EQ(*published, (McpSession{McpSessionKind::studio, team_.base_url()}));
  DiscoveryDoc d = discovery_read(doc);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].port, 2);
  EXPECT_EQ(d.entries[1].port, 4);
  EXPECT_EQ(d.entries[2].port, 5000) << "the new entry comes last";

  auto again = d;
  again.entries.push_back(other(self, 6000));
  ASSERT_TRUE(discovery_write(doc, again));
  // Both 5000 and 6000 belong to this process, but only the named port goes, leaving 2, 4, 6000.
  // Removing all own entries afterwards leaves 2 and 4.
  mcp_discovery_unpublish(stores::discovery_path(), 5000);
  d = discovery_read(doc);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[2].port, 6000) << "another port of this process stays";
  ASSERT_TRUE(mcp_discovery_remove_own_entries(stores::discovery_path()));
  EXPECT_EQ(discovery_read(doc).entries.size(), 2u);

  team_.set_me_reply({403, "gone"});
  // Emptied so that the result of the earlier successful publish cannot stand in for the new 403
  // reply.
  state_->gate_cache.value = McpGateCacheEntry{};
  const std::string before = novra::testing::read_file(doc);
  auto refused = mcp_discovery_publish(ctx(), std::string(64, 'd'), 5001);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "session refused: HTTP 403 gone");
  EXPECT_EQ(novra::testing::read_file(doc), before) << "a refused publish leaves the document alone";
}

TEST_F(Lifecycle, RefusedSessionFailsTheStart) {
  run_ok("agent_mcp_set_enabled", {{"enabled", true}});
  // The padding around the reply is deliberate: the log line expected below carries the text
  // trimmed, as "HTTP 401 token revoked".
  team_.set_me_reply({401, "  token revoked  "});
  sign_in_studio();
  EXPECT_TRUE(mcp_wait_quiet(*state_, std::chrono::seconds(20)));
  EXPECT_FALSE(mcp_is_listening(*state_));
  EXPECT_TRUE(logged("app-mcp start failed: session refused: HTTP 401 token revoked"));
  EXPECT_TRUE(discovery_read(stores::discovery_path()).entries.empty());
}

TEST_F(Lifecycle, EnsureRunningTwiceStartsOneListener) {
  // The switch and the session are set directly, which starts nothing by itself, so the two calls
  // below are the only requests to start.
  state_->enabled.store(true);
  {
    std::lock_guard lock(app_state_->server_session->mutex);
    app_state_->server_session->value = ServerSession{team_.base_url(), team_.token()};
  }
  mcp_ensure_running(app_);
  mcp_ensure_running(app_);
  wait_status(true);
  // A second start, if there were one, has to finish before the entries are counted.
  EXPECT_TRUE(mcp_wait_tasks(*state_, std::chrono::seconds(20)));
  EXPECT_EQ(discovery_read(stores::discovery_path()).entries.size(), 1u);
}

TEST_F(Lifecycle, AStartThatFindsTheServerSwitchedOffLeavesNothingBehind) {
  {
    std::lock_guard lock(app_state_->server_session->mutex);
    app_state_->server_session->value = ServerSession{team_.base_url(), team_.token()};
  }
  // The switch went off after this start was handed to the pool: the stop
  // found nothing to take, so the start itself must give way.
  state_->enabled.store(false);
  // Runs the body of the start directly, without going through mcp_ensure_running, to get a start
  // that meets the switch already off.
  server().server_task();
  EXPECT_TRUE(mcp_wait_tasks(*state_, std::chrono::seconds(20)));
  EXPECT_FALSE(mcp_is_listening(*state_));
  EXPECT_FALSE(state_->starting.load());
  EXPECT_TRUE(discovery_read(stores::discovery_path()).entries.empty());
}

TEST_F(Lifecycle, SwitchingOnAndOffQuicklyEndsOff) {
  sign_in_studio();
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    run_ok("agent_mcp_set_enabled", {{"enabled", true}});
    // The pause runs through 0 to 4 milliseconds, four times each over the 20 rounds, so that the
    // switch-off meets the start at different points of its progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    auto off = run_ok("agent_mcp_set_enabled", {{"enabled", false}});
    EXPECT_FALSE(off["enabled"]);
    // Stops the test on failure, because work left over from this round would blur the results of
    // the next.
    ASSERT_TRUE(mcp_wait_tasks(*state_, std::chrono::seconds(20)));
    EXPECT_FALSE(mcp_is_listening(*state_));
    EXPECT_TRUE(discovery_read(stores::discovery_path()).entries.empty());
  }
}

TEST_F(Lifecycle, CloudCompanyIsTrimmedAndTiedToTheUser) {
  // The command answers ok even though it stores nothing, so the state has to be looked at
  // directly.
  EXPECT_EQ(run("agent_mcp_set_cloud_company", {{"orgId", "org-1"}}), "ok:null");
  EXPECT_FALSE(state_->cloud_company.value) << "nobody signed in to the cloud";
  sign_in_cloud("bo@example.com");
  // Only the id is trimmed: "  org-7 " is stored as "org-7", while the name keeps its spaces.
  run("agent_mcp_set_cloud_company", {{"orgId", "  org-7 "}, {"name", " Studio "}, {"role", "admin"}});
  ASSERT_TRUE(state_->cloud_company.value);
  EXPECT_EQ(state_->cloud_company.value->orgId, "org-7");
  EXPECT_EQ(state_->cloud_company.value->name, " Studio ");
  EXPECT_EQ(state_->cloud_company.value->role, "admin");
  EXPECT_EQ(state_->cloud_company.value->userId, cloud_fake_.user_id_for("bo@example.com"));
  // Three spaces trim to an empty id, which counts as a request to clear the company.
  run("agent_mcp_set_cloud_company", {{"orgId", "   "}});
  EXPECT_FALSE(state_->cloud_company.value) << "a blank id clears it";

  // Name and role may be left out. This company is stored for the account signed in above, so the
  // next sign-in has something to drop.
  run("agent_mcp_set_cloud_company", {{"orgId", "org-8"}});
  sign_in_cloud("cy@example.com");
  EXPECT_FALSE(state_->cloud_company.value) << "another account drops the company";
}

}  // namespace
}  // namespace novra::app::mcp
