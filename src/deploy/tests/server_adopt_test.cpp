// server_deploy_adopt and server_deploy_rollback against a real sshd on
// loopback whose host runs the fake docker: a server started by hand brought
// under the managed project (and put back when it stays silent), switching
// back and forth between two versions, each with its progress events.
#include "novra-deploy/server_adopt.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "novra-deploy/change_guard.hpp"
#include "src/deploy/tests/deploy_host_fixture.hpp"
#include "testing/file_bytes.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

// The lengths run from 1 to 128: 128 letters pass while the empty name and 129 letters fail. A
// leading dash passes, so "-x" is a valid name here. A space, a slash and the two UTF-8 bytes of
// an accented letter are refused.
TEST(ContainerName, Rule) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"old-server", true},           {"-x", true},      {"a_b.9", true}, {std::string(128, 'c'), true}, {"", false},
      {std::string(129, 'c'), false}, {"my box", false}, {"a/b", false},  {"\xc3\xa9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deploy_container_name_valid(c.name), c.valid) << c.name;
}

// Starts each test with one running container that Novra does not manage yet. Its image has its
// own environment, which overlaps with the container's, so a test can tell inherited settings from
// those given by hand.
class ServerAdopt : public testing::DeployHostFixture {
 protected:
  void SetUp() override {
    DeployHostFixture::SetUp();
    // A skip or fatal failure in the base SetUp ends that function but not this one, so without
    // this check the writes below would run on a half-built host.
    if (IsSkipped() || HasFatalFailure()) return;
    write_file(docker_ / "compose", "");
    images("1.2\n");
    fs::create_directories(docker_ / "image-env");
    // PATH and NOVRA_PORT=8787 are repeated word for word in the container below. Adoption has to
    // recognise them as the image's and leave them out of server.env.
    write_file(docker_ / "image-env/1.2", "PATH=/usr/local/bin:/usr/bin\nNOVRA_PORT=8787\n");
    // The port 18787 differs on purpose from NOVRA_PORT=8787. The managed .env must end up with
    // 18787, so taking the port from the environment would fail the test.
    container("old-server", "novra-server:1.2", true, data_dir_.string(), "18787",
              "PATH=/usr/local/bin:/usr/bin\nNOVRA_PORT=8787\nNOVRA_ADMIN=ada\nTZ=Europe/Oslo");
    serve_health_from_host();
  }
  // The result is one string, "ok:" or "err:" followed by JSON, which lets the tests compare a
  // whole answer at once.
  std::string adopt(const std::string& container) {
    return call_moving_clock("server_deploy_adopt", nlohmann::json{{"id", id_}, {"container", container}}.dump());
  }
  std::string roll_back() { return call_moving_clock("server_deploy_rollback", id_args()); }
  // Gives the full .env text, with its four lines in a fixed order and each value in single
  // quotes. Tests compare the whole file with it, so an extra or reordered line fails. It also
  // writes the .env that stands in for a finished update.
  std::string env_text(const std::string& tag, const std::string& prev, const std::string& port) const {
    return "NOVRA_SERVER_TAG='" + tag + "'\nNOVRA_SERVER_PREV_TAG='" + prev + "'\nNOVRA_SERVER_DATA='" +
           data_dir_.string() + "'\nNOVRA_SERVER_PORT='" + port + "'\n";
  }

  // Initialised from the base class's host_, which must therefore have its value once the base is
  // constructed, before SetUp runs.
  fs::path data_dir_ = host_ / "data";
};

// One long sequence in which each step starts from the host the step before left behind, so the
// steps cannot be reordered.
TEST_F(ServerAdopt, RunningServerComesUnderManagementThenSwitchesBack) {
  // The answer must be set before the call, because the command asks its question while it runs.
  answer_confirm(true);
  EXPECT_EQ(adopt("old-server"), R"(ok:"1.2")");
  // progress() hands over the events since it was last read. A step that leaves events unread
  // would spoil the next comparison.
  EXPECT_EQ(progress(), (std::vector<std::string>{"start: Moving old-server into the managed project",
                                                  "health: Waiting for the server to answer",
                                                  "done: Novra now manages this server (1.2)"}));
  expect_asked(
      "Let Novra manage this server", "Continue",
      "Novra will replace the container \"old-server\" on 127.0.0.1 with one it manages, using the same image, "
      "port, data folder and settings.\n\nThe server stops for about a minute. If the new container doesn't "
      "come up, the original is put back.");

  // The managed project: same tag, data and port, the container's own
  // settings (not the image's) in an owner-only file, the old one gone.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.2", "", "18787"));
  // Of the container's four settings, PATH and NOVRA_PORT equal the image's and drop out, which
  // leaves NOVRA_ADMIN and TZ in their original order.
  EXPECT_EQ(read_file(project_ / "server.env"), "NOVRA_ADMIN=ada\nTZ=Europe/Oslo\n");
  struct stat st {};
  // A failed stat would leave the mode at zero and make the next check misleading, so the test
  // stops here instead.
  ASSERT_EQ(::stat((project_ / "server.env").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the nine permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(read_file(project_ / "compose.yaml").starts_with("# Managed by Novra"));
  EXPECT_TRUE(fs::is_directory(project_ / "backups"));
  EXPECT_FALSE(fs::exists(project_ / ".adopt"));
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.2 yes\n");
  EXPECT_EQ(container_line("old-server"), std::nullopt);
  // The original must be gone under this second name as well as under its own; nullopt means there
  // is no such container.
  EXPECT_EQ(container_line("old-server-pre-novra"), std::nullopt);

  // Right after adoption there is nothing to go back to, and no dialog.
  EXPECT_EQ(
      roll_back(),
      R"(err:{"code":"invalidArgument","message":"There is no previous version to go back to.","retryable":false})");
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(progress(), (std::vector<std::string>{"failed: There is no previous version to go back to."}));

  // After an update (as the update script leaves .env), back and forth.
  images("1.2\n1.3\n");
  // The image list, .env and the running container have to agree on 1.3, with 1.2 as the previous
  // tag, or the switch back would start from a mixed state.
  write_file(project_ / ".env", env_text("1.3", "1.2", "18787"));
  container("novra-server", "novra-server:1.3", true);
  answer_confirm(true);
  EXPECT_EQ(roll_back(), R"(ok:"1.2")");
  EXPECT_EQ(progress(), (std::vector<std::string>{"start: Switching back to 1.2", "health: Waiting for 1.2 to answer",
                                                  "done: Loopback is on 1.2"}));
  expect_asked("Switch the server back", "Switch back",
               "Switch Loopback back to 1.2?\n\nData written since the update is kept. Everyone is disconnected for a "
               "few seconds.");
  // The two tags trade places: 1.3 with previous 1.2 becomes 1.2 with previous 1.3. That is why
  // the next call goes forward again.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.2", "1.3", "18787"));
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.2 yes\n");

  answer_confirm(true);
  EXPECT_EQ(roll_back(), R"(ok:"1.3")") << "a second switch back returns to the newer tag";
  // Read and dropped, so the comparison after the silent switch sees just its own events.
  progress();

  // The status shows the managed project.
  const std::string status = call("server_deploy_status", id_args());
  ASSERT_TRUE(status.starts_with("ok:")) << status;
  // Skips the three characters of "ok:", which the assertion above has made sure are there; an
  // error answer would not parse from this offset.
  auto host = nlohmann::json::parse(status.substr(3));
  EXPECT_EQ(host["host"]["project"], true);
  EXPECT_EQ(host["host"]["tag"], "1.3");
  EXPECT_EQ(host["host"]["prevTag"], "1.2");
  EXPECT_EQ(host["liveTag"], "1.3");

  // A switch back whose server stays silent is not undone.
  mark("silent/1.2");
  answer_confirm(true);
  EXPECT_EQ(roll_back(),
            R"(err:{"code":"io","message":"Switched to 1.2, but it isn't answering yet.","retryable":false})");
  EXPECT_EQ(progress(), (std::vector<std::string>{"start: Switching back to 1.2", "health: Waiting for 1.2 to answer",
                                                  "failed: Switched to 1.2, but it isn't answering yet."}));
  // The answer is an error, yet .env keeps the new order of tags. Unlike adoption, a switch back
  // leaves its result in place when the server is silent.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.2", "1.3", "18787"));
  // The flag must be clear after a failed change too, or the next one would be refused as busy.
  EXPECT_FALSE(deploy_state_->change_running.load());
}

// The marker goes by tag, and the original and the managed container share 1.2. The test therefore
// checks that the original is running again, not that it answers.
TEST_F(ServerAdopt, SilentServerPutsTheOriginalBack) {
  mark("silent/1.2");
  answer_confirm(true);
  EXPECT_EQ(
      adopt("old-server"),
      R"(err:{"code":"io","message":"The managed container didn't come up, so the original was put back.","retryable":false})");
  EXPECT_EQ(progress(), (std::vector<std::string>{
                            "start: Moving old-server into the managed project",
                            "health: Waiting for the server to answer", "restore: No answer - putting old-server back",
                            "failed: The managed container didn't come up, so the original was put back."}));
  EXPECT_EQ(container_line("old-server"), "novra-server:1.2 yes\n");
  EXPECT_EQ(container_line("novra-server"), std::nullopt);
  // These files must go, because a compose.yaml left behind would make the next attempt fail with
  // "already holds a Novra project".
  for (const char* gone : {"compose.yaml", ".env", "server.env"}) EXPECT_FALSE(fs::exists(project_ / gone)) << gone;
  EXPECT_TRUE(fs::is_directory(project_ / "backups")) << "the backups folder stays";
}

// Goes through the refusals from the earliest to the latest: the name, the dialog, the project
// folder, the mount, and last a change already under way.
TEST_F(ServerAdopt, RefusalsLeaveTheHostAlone) {
  // A name that breaks the rule is refused before any test or dialog.
  const std::size_t admin_tests = me_requests().size();
  for (const char* name : {"", "my box", "a/b"}) {
    EXPECT_EQ(
        adopt(name),
        R"(err:{"code":"invalidArgument","message":"The container name contains characters that aren't allowed","retryable":false})");
  }
  EXPECT_TRUE(asked().empty());
  EXPECT_EQ(me_requests().size(), admin_tests) << "no admin test either";

  answer_confirm(false);
  EXPECT_EQ(adopt("old-server"), R"(err:{"code":"invalidArgument","message":"Cancelled.","retryable":false})");
  // Events begin after the confirmation, so a declined dialog leaves none, not even a "failed"
  // one.
  EXPECT_TRUE(progress().empty());

  // A folder that already holds a project.
  fs::create_directories(project_);
  // A compose.yaml alone is enough to count as a project; no .env is written here.
  write_file(project_ / "compose.yaml", "services: {}\n");
  answer_confirm(true);
  const std::string held =
      "Setting up the managed project failed: " + project_.string() + " already holds a Novra project.";
  EXPECT_EQ(adopt("old-server"), R"(err:{"code":"io","message":")" + held + R"(","retryable":false})");
  EXPECT_EQ(progress(),
            (std::vector<std::string>{"start: Moving old-server into the managed project", "failed: " + held}));
  // Removed so that the next case gets as far as the mount check instead of stopping at this
  // refusal again.
  fs::remove(project_ / "compose.yaml");

  // A container without a /data mount fails before it is stopped.
  container("bare", "novra-server:1.2", true);
  answer_confirm(true);
  const std::string bare = "Setting up the managed project failed: bare has no /data folder mounted.";
  EXPECT_EQ(adopt("bare"), R"(err:{"code":"io","message":")" + bare + R"(","retryable":false})");
  EXPECT_EQ(container_line("bare"), "novra-server:1.2 yes\n");
  EXPECT_EQ(container_line("old-server"), "novra-server:1.2 yes\n");
  // Clears the events and questions so far, so the emptiness checks below speak for the busy calls
  // alone.
  progress();
  asked();

  // A second change while one runs, for the same or another target.
  auto guard = DeployChangeGuard::take(deploy_state_->change_running);
  // Without the guard actually held, the calls below would start real changes instead of being
  // refused.
  ASSERT_TRUE(guard);
  EXPECT_EQ(adopt("old-server"), R"(err:{"code":"busy","message":"Another server change is still running."})");
  // Adoption and switching back share one flag, so either blocks the other. No dialog answer is
  // set for these calls, because the refusal comes before any question.
  EXPECT_EQ(roll_back(), R"(err:{"code":"busy","message":"Another server change is still running."})");
  EXPECT_TRUE(progress().empty());
  EXPECT_TRUE(asked().empty());
}

}  // namespace
}  // namespace novra::app::deploy
