// server_deploy_install against a real sshd on loopback whose host runs the
// fake docker: the picked image streamed into docker load, the backup, the
// new version's start and health wait, the restore after a new version that
// stays silent, a host whose servers all stay silent, and the refusals before
// anything is touched. Each with the exact sequence of progress events.
#include "novra-deploy/server_update.hpp"

#include <gtest/gtest.h>

#include "shell/scripted_dialogs.hpp"
#include "novra-deploy/change_guard.hpp"
#include "src/deploy/tests/deploy_host_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

// Starts each test with a managed project running 1.3, with 1.2 as its previous tag and 1.4 not
// yet on the host. A test either picks a real image file through the command or sets the picked
// image directly, then runs install() and compares the answer, the events and the host.
class ServerUpdate : public testing::DeployHostFixture {
 protected:
  void SetUp() override {
    DeployHostFixture::SetUp();
    // Returning from the base SetUp after a skip or a fatal failure does not stop this function,
    // so it has to look for itself.
    if (IsSkipped() || HasFatalFailure()) return;
    // Gives the app this fixture's scripted dialogs, so the path pushed in pick_image is what the
    // pick command receives.
    app_.dialogs = &dialogs_;
    write_file(docker_ / "compose", "");
    fs::create_directories(data_dir_);
    write_file(data_dir_ / "novra-server.db", "main of 1.3");
    write_file(data_dir_ / "novra-server-audit.db", "audit of 1.3");
    // The control file: a backup must leave it out, and a restore must leave it unchanged.
    write_file(data_dir_ / "uploads.bin", "not a database");
    // With 1.4 missing from the list, an install has to upload it. Tests that want to skip the
    // upload list it themselves.
    images("1.2\n1.3\n");
    managed("1.3", "1.2");
  }

  // A managed project as adoption leaves it, running `tag`.
  void managed(const std::string& tag, const std::string& prev) {
    fs::create_directories(project_ / "backups");
    write_file(project_ / "compose.yaml", "services: {}\n");
    write_file(project_ / ".env", env_text(tag, prev));
    // The tag, data folder and port match what env_text writes, so .env and the running container
    // describe the same server.
    container("novra-server", "novra-server:" + tag, true, data_dir_.string(), "8787");
  }
  // Tests compare the complete .env with this text, so the line order and quotes count. The port
  // stays at 8787 here.
  std::string env_text(const std::string& tag, const std::string& prev) const {
    return "NOVRA_SERVER_TAG='" + tag + "'\nNOVRA_SERVER_PREV_TAG='" + prev + "'\nNOVRA_SERVER_DATA='" +
           data_dir_.string() + "'\nNOVRA_SERVER_PORT='8787'\n";
  }

  // A saved image of exactly 1 MiB naming novra-server:<tag>, picked through
  // the real command.
  void pick_image(const std::string& tag) {
    const fs::path src = files_ / ("image-" + tag);
    fs::create_directories(src);
    // The tag in RepoTags is what ties the file to a version. The text fits in one 512-byte block,
    // which the size calculation below relies on.
    write_file(src / "manifest.json",
               R"([{"Config":"c.json","RepoTags":["novra-server:)" + tag + R"("],"Layers":[]}])");
    // One header and one block for the manifest, one header for the layer,
    // two end blocks: the layer fills the rest of the mebibyte.
    write_file(src / "layer.tar", std::string(1048576 - 5 * 512, 'L'));
    image_ = files_ / ("novra-server-" + tag + ".tar");
    // By default tar pads an archive to a multiple of 10240 bytes, which would turn 1048576 into
    // 1054720. A blocking factor of 1 pads to 512 instead. The layer is 1046016 bytes, exactly
    // 2043 blocks, so it needs no padding of its own.
    auto made = novra::testing::run_program(
        {"tar", "--blocking-factor=1", "-cf", image_.string(), "-C", src.string(), "manifest.json", "layer.tar"});
    ASSERT_TRUE(made.succeeded()) << made.err;
    // The byte counts in uploaded_ hold for exactly this size. A failed ASSERT leaves this helper
    // but not the calling test, which then carries on.
    ASSERT_EQ(fs::file_size(image_), 1048576u);
    dialogs_.push(std::vector<fs::path>{image_});
    ASSERT_TRUE(call("server_deploy_pick_image").starts_with("ok:"));
  }

  std::string install() { return call_moving_clock("server_deploy_install", id_args()); }
  // Directory order is unspecified, so the names are sorted. They start with date and time, which
  // makes the first the oldest and the last the newest.
  std::vector<std::string> backups() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(project_ / "backups")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Holds the commands run on the host. Tests delete the file before a step, so that a search in
  // it covers just that step.
  std::string calls() { return read_file(docker_ / "calls"); }

  // One event for each 262144 bytes, a quarter of the 1 MiB image that pick_image makes. The last
  // one reports the full size.
  const std::vector<std::string> uploaded_ = {
      "upload: Uploading 1.4 [262144/1048576]", "upload: Uploading 1.4 [524288/1048576]",
      "upload: Uploading 1.4 [786432/1048576]", "upload: Uploading 1.4 [1048576/1048576]"};

  novra::testing::ScratchDir files_;
  fs::path data_dir_ = host_ / "data";
  fs::path image_;
  shell::ScriptedFileDialogs dialogs_;
};

TEST_F(ServerUpdate, UploadsBacksUpStartsAndPrunes) {
  serve_health_from_host();
  pick_image("1.4");
  // Ten older backups: with the new one the oldest goes.
  for (int i = 0; i < 10; ++i)
    fs::create_directories(project_ / "backups" / ("2020010" + std::to_string(i) + "-000000-1.1"));
  // Drops whatever picking the image sent, so progress() below starts with the install.
  sink_.taken();
  answer_confirm(true);
  EXPECT_EQ(install(), R"(ok:"1.4")");

  auto events = uploaded_;
  events.insert(events.end(), {"backup: Stopping the server and backing up its databases",
                               "health: Waiting for 1.4 to answer", "done: Loopback is on 1.4"});
  EXPECT_EQ(progress(), events);
  expect_asked(
      "Update the team server", "Update",
      "Update Loopback (127.0.0.1) from 1.3 to 1.4?\n\nEveryone is disconnected for about a minute. The databases "
      "are backed up first, and if 1.4 doesn't start, Novra restores them and 1.3.");

  // The host: the file loaded byte for byte, the new version running, .env
  // remembering the old one, the databases (and only they) backed up.
  EXPECT_EQ(read_file(docker_ / "loaded.tar"), read_file(image_));
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.4 yes\n");
  // The version that was running moves to the previous tag, and the old 1.2 falls out of the file.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.4", "1.3"));
  auto names = backups();
  // The ten folders made above run from 20200100 to 20200109. The new backup makes eleven, and
  // pruning back to ten removes 20200100, so 20200101 comes first.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "20200101-000000-1.1") << "the oldest was pruned";
  const fs::path newest = project_ / "backups" / names.back();
  // A backup is named after the version whose databases it holds, here 1.3, not after the one
  // being installed.
  EXPECT_TRUE(names.back().ends_with("-1.3")) << names.back();
  EXPECT_EQ(read_file(newest / "novra-server.db"), "main of 1.3");
  EXPECT_EQ(read_file(newest / "novra-server-audit.db"), "audit of 1.3");
  EXPECT_FALSE(fs::exists(newest / "uploads.bin"));

  // The same image again: the host has the tag, so nothing is loaded; old
  // backups that cannot be removed do not fail the update.
  fs::remove(docker_ / "calls");
  mark("prune-fails");
  answer_confirm(true);
  EXPECT_EQ(install(), R"(ok:"1.4")");
  // When the tag is already there, a single upload event without byte counts takes the place of
  // the four counted ones.
  EXPECT_EQ(progress(), (std::vector<std::string>{"upload: 1.4 is already on the host",
                                                  "backup: Stopping the server and backing up its databases",
                                                  "health: Waiting for 1.4 to answer", "done: Loopback is on 1.4"}));
  EXPECT_EQ(calls().find("load"), std::string::npos) << calls();
  // tail -n +11 prints from the eleventh line on, which are the entries beyond the ten to keep.
  EXPECT_NE(calls().find("tail -n +11"), std::string::npos) << "the prune ran";
  // Ten were left by the first install and this one added its own. With removal failing, all
  // eleven remain and the update still succeeds.
  EXPECT_EQ(backups().size(), 11u) << "and removed nothing";
  EXPECT_FALSE(deploy_state_->change_running.load());
}

// The new version starts but gives no answer, so the install has to undo itself: old databases
// back, old version running, and an error as the result.
TEST_F(ServerUpdate, SilentNewVersionIsRestoredWithItsDatabases) {
  serve_health_from_host();
  pick_image("1.4");
  mark("silent/1.4");
  sink_.taken();
  answer_confirm(true);
  const std::string answer = install();

  auto names = backups();
  // Stops the test here if there is no backup, since names[0] is read next.
  ASSERT_EQ(names.size(), 1u);
  const std::string backup = (project_ / "backups" / names[0]).string();
  EXPECT_EQ(
      answer,
      R"(err:{"code":"io","message":"1.4 didn't answer within 120s, so Novra restored 1.3 and its databases. Nothing was lost.","retryable":false})");
  auto events = uploaded_;
  // There are two health waits, first for 1.4 and then for the restored 1.3. Nothing is reported
  // as safe until the second one has succeeded.
  events.insert(
      events.end(),
      {"backup: Stopping the server and backing up its databases", "health: Waiting for 1.4 to answer",
       "restore: 1.4 didn't answer within 120s. Restoring the databases and 1.3", "health: Waiting for 1.3 to answer",
       "failed: 1.4 didn't answer within 120s, so Novra restored 1.3 and its databases. Nothing was lost."});
  EXPECT_EQ(progress(), events);

  // 1.3 runs again on its own databases; what 1.4 had is kept aside.
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.3 yes\n");
  // The tags go from 1.3 and 1.2 to 1.4 and 1.3 during the update, then trade places in the
  // restore. The previous tag is therefore 1.4 afterwards, not the 1.2 from the start.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.3", "1.4"));
  EXPECT_EQ(read_file(data_dir_ / "novra-server.db"), "main of 1.3");
  EXPECT_EQ(read_file(data_dir_ / "uploads.bin"), "not a database");
  EXPECT_TRUE(fs::exists(fs::path(backup) / "failed-1.4/novra-server-audit.db"));
  EXPECT_FALSE(deploy_state_->change_running.load());
}

// The worst outcome: the new version is silent and so is the old one after its restore. The
// install must still finish, put 1.3 back and say where the backup is.
TEST_F(ServerUpdate, HostWhoseServersStaySilent) {
  serve_health_from_host();
  images("1.2\n1.3\n1.4\n");
  // Set directly instead of through the dialog. The file is never created, which works because the
  // host already lists 1.4 and nothing is uploaded.
  deploy_state_->picked = PickedImage{files_ / "unused.tar", "1.4"};
  mark("silent/1.4");
  mark("silent/1.3");
  answer_confirm(true);
  const std::string answer = install();
  auto names = backups();
  ASSERT_EQ(names.size(), 1u);
  // Put together after the install, because the backup folder's name contains a time that is not
  // known beforehand.
  const std::string failure = "1.4 didn't answer within 120s. 1.3 was restored but isn't answering yet. Backup: " +
                              (project_ / "backups" / names[0]).string();
  EXPECT_EQ(answer, R"(err:{"code":"io","message":")" + failure + R"(","retryable":false})");
  EXPECT_EQ(progress(),
            (std::vector<std::string>{"upload: 1.4 is already on the host",
                                      "backup: Stopping the server and backing up its databases",
                                      "health: Waiting for 1.4 to answer",
                                      "restore: 1.4 didn't answer within 120s. Restoring the databases and 1.3",
                                      "health: Waiting for 1.3 to answer", "failed: " + failure}));
  // The confirmation named the version it could not ask for.
  auto q = asked();
  ASSERT_EQ(q.size(), 1u);
  // 1.3 is marked silent before the install begins, so its version cannot be asked for. The dialog
  // then says "unknown" and the update goes on.
  EXPECT_TRUE(q[0].message.starts_with("Update Loopback (127.0.0.1) from unknown to 1.4?")) << q[0].message;
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.3 yes\n");
}

// Here 1.4 fails in the start command itself. The events go from the backup straight to the
// restore, with no health wait for 1.4.
TEST_F(ServerUpdate, NewVersionThatExitsAtStart) {
  serve_health_from_host();
  images("1.2\n1.3\n1.4\n");
  deploy_state_->picked = PickedImage{files_ / "unused.tar", "1.4"};
  mark("fail-start/1.4");
  answer_confirm(true);
  // The same text opens the answer, the restore event and the final event, each with its own
  // ending.
  const std::string failure =
      "Starting the new version failed: Error response from daemon: container novra-server exited (1)";
  EXPECT_EQ(install(), R"(err:{"code":"io","message":")" + failure +
                           R"(, so Novra restored 1.3 and its databases. Nothing was lost.","retryable":false})");
  EXPECT_EQ(progress(),
            (std::vector<std::string>{
                "upload: 1.4 is already on the host", "backup: Stopping the server and backing up its databases",
                "restore: " + failure + ". Restoring the databases and 1.3", "health: Waiting for 1.3 to answer",
                "failed: " + failure + ", so Novra restored 1.3 and its databases. Nothing was lost."}));
  // As after a silent version, the tag that failed stays behind as the previous one.
  EXPECT_EQ(read_file(project_ / ".env"), env_text("1.3", "1.4"));
}

// Each case fails during or right after the upload, before the server is stopped, so 1.3 must
// still be running at the end of every round.
TEST_F(ServerUpdate, UploadEventsAndWhatTheHostLoaded) {
  serve_health_from_host();
  // A saved image that names another tag than the one picked.
  const fs::path src = files_ / "other";
  fs::create_directories(src);
  write_file(src / "manifest.json", R"([{"RepoTags":["novra-server:1.5"]}])");
  const fs::path other = files_ / "other.tar";
  ASSERT_TRUE(
      novra::testing::run_program({"tar", "-cf", other.string(), "-C", src.string(), "manifest.json"}).succeeded());
  // Read from the file, since this archive is made with tar's default padding and its size is not
  // fixed by the test. It gets one event, for the complete file.
  const auto other_size = std::to_string(fs::file_size(other));
  write_file(files_ / "empty.tar", "");
  // 1000 bytes are less than one 262144-byte step, so the only event is the final one. The empty
  // file sends no upload event at all.
  write_file(files_ / "short.tar", std::string(1000, 'x'));

  const std::string no_manifest =
      "Uploading the image failed: Error: open /var/lib/docker/tmp/manifest.json: no such file or directory";
  struct Case {
    fs::path file;
    std::vector<std::string> events;
    std::string message;
  } cases[] = {
      {files_ / "empty.tar", {}, no_manifest},
      {files_ / "short.tar", {"upload: Uploading 1.4 [1000/1000]"}, no_manifest},
      {other,
       {"upload: Uploading 1.4 [" + other_size + "/" + other_size + "]"},
       "The host loaded the file but didn't report 1.4: Loaded image: novra-server:1.5"},
      {files_ / "missing.tar", {}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    // Keeps 1.4 as the picked tag whatever the file holds, which is how the archive naming 1.5
    // gets past the pick.
    deploy_state_->picked = PickedImage{c.file, "1.4"};
    // Resets the list each round, so 1.4 is missing again and the upload is not skipped because of
    // an earlier case.
    images("1.2\n1.3\n");
    answer_confirm(true);
    const std::string answer = install();
    // Skips the four characters of "err:" and compares the message alone; the error code is not
    // checked here.
    EXPECT_EQ(nlohmann::json::parse(answer.substr(4))["message"], c.message) << c.file;
    auto events = c.events;
    events.push_back("failed: " + c.message);
    EXPECT_EQ(progress(), events) << c.file;
    EXPECT_EQ(container_line("novra-server"), "novra-server:1.3 yes\n") << "the server kept running";
  }
}

TEST_F(ServerUpdate, FailuresBeforeTheServerStops) {
  serve_health_from_host();
  // Nothing picked yet.
  EXPECT_EQ(install(), R"(err:{"code":"invalidArgument","message":"Choose a server image first.","retryable":false})");
  // A leading dash is refused in a tag, although the container name rule accepts one. The file
  // does not exist, and the tag is refused first.
  deploy_state_->picked = PickedImage{files_ / "x.tar", "-bad"};
  EXPECT_EQ(
      install(),
      R"(err:{"code":"invalidArgument","message":"The image tag contains characters that aren't allowed","retryable":false})");
  EXPECT_TRUE(asked().empty()) << "no dialog before the picked image passes";

  pick_image("1.4");
  // Clears the events from picking, so the check for no events after the declined dialog is
  // meaningful.
  sink_.taken();
  // Declined: nothing happens on the host and no event is sent.
  fs::remove(docker_ / "calls");
  answer_confirm(false);
  EXPECT_EQ(install(), R"(err:{"code":"invalidArgument","message":"Cancelled.","retryable":false})");
  EXPECT_TRUE(progress().empty());
  EXPECT_FALSE(fs::exists(docker_ / "calls")) << "no script ran";
  // Declining takes exactly one question. Reading the list also empties it, which the busy case
  // below depends on.
  EXPECT_EQ(asked().size(), 1u);

  // Another change running.
  {
    // Held for this block alone. It is released at the closing brace, otherwise the installs
    // further down would be refused as busy too.
    auto guard = DeployChangeGuard::take(deploy_state_->change_running);
    ASSERT_TRUE(guard);
    EXPECT_EQ(install(), R"(err:{"code":"busy","message":"Another server change is still running."})");
    EXPECT_TRUE(asked().empty());
  }

  // The host refuses the upload: the server keeps running the old version.
  mark("load-fails");
  answer_confirm(true);
  const std::string refused = "Uploading the image failed: Error processing tar file(exit status 1): unexpected EOF";
  EXPECT_EQ(install(), R"(err:{"code":"io","message":")" + refused + R"(","retryable":false})");
  // All four upload events still arrive, because the host's refusal comes after the whole file has
  // been sent.
  auto events = uploaded_;
  events.push_back("failed: " + refused);
  EXPECT_EQ(progress(), events);
  EXPECT_EQ(container_line("novra-server"), "novra-server:1.3 yes\n");
  unmark("load-fails");

  // No managed project on the host.
  fs::remove(project_ / ".env");
  // With .env gone the project counts as unmanaged, even though compose.yaml is still there. The
  // check follows the confirmation but precedes the upload, so the one event is the failure.
  answer_confirm(true);
  EXPECT_EQ(
      install(),
      R"(err:{"code":"invalidArgument","message":"Let Novra manage this server first (Set up).","retryable":false})");
  EXPECT_EQ(progress(), (std::vector<std::string>{"failed: Let Novra manage this server first (Set up)."}));
  // Covers the whole run of refusals: none of them may leave the flag set.
  EXPECT_FALSE(deploy_state_->change_running.load());
}

}  // namespace
}  // namespace novra::app::deploy
