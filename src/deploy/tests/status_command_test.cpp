// server_deploy_status against a real sshd on loopback whose host runs the
// fake docker (no container engine runs here): the status in each state of a
// host, the parse of the script's lines, and the failures in test order.
#include "src/deploy/status_command.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "novra-deploy/deploy_status.hpp"
#include "src/deploy/tests/deploy_host_fixture.hpp"
#include "testing/file_bytes.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

// A line counts only when the text before its first "=" is a known key. In the second case "tag
// =1.0" has a space in its key and "noise" has no "=", so both are ignored; a value of blanks
// gives null, and "YES" is not "yes", so compose stays false.
TEST(DeployStatusParse, LinesByKey) {
  // What an output with no usable line gives: each key is still present, with null, false or an
  // empty array, so readers of the status need no test for a missing key.
  const std::string empty =
      R"({"compose":false,"project":false,"tag":null,"prevTag":null,"legacy":[],"runningImage":null,"images":[],"backups":[]})";
  // The third case shows repeated keys: the last "project" and "running" win, and "running=a=b"
  // keeps "a=b". "legacy" lines add up instead and split at the first bar, so
  // "old|novra-server:1|z" has the image "novra-server:1|z"; "legacy=x" has no bar and is dropped,
  // while "legacy=|" gives two empty strings. Backups "a b c" come out as c, b, a.
  struct Case {
    const char* output;
    std::string json;
  } cases[] = {
      {"", empty},
      {"tag=   \nprev=\nrunning=\ncompose=YES\nnoise\ntag =1.0\n", empty},
      {"compose=yes\nproject=yes\nproject=no\ntag= 1.2 \r\nprev=1.1\nrunning=novra-server:1.2\n"
       "images=1.1  1.2\t1.3\nbackups=a b c\nlegacy=x\nlegacy=old|novra-server:1|z\nlegacy=|\nother=1\nrunning=a=b\n",
       R"({"compose":true,"project":false,"tag":"1.2","prevTag":"1.1","legacy":[{"name":"old","image":"novra-server:1|z"},{"name":"","image":""}],"runningImage":"a=b","images":["1.1","1.2","1.3"],"backups":["c","b","a"]})"},
  };
  for (const auto& c : cases) {
    // The comparison is on the written text, so it also fixes the order of the keys.
    auto text = core::json::to_text(deploy_status_parse(c.output), core::json::Style::Compact);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.json) << c.output;
  }
}

class StatusCommand : public testing::DeployHostFixture {
 protected:
  // The id is pasted into the JSON unescaped, so it must hold no quote or backslash.
  std::string status(const std::string& id) { return call("server_deploy_status", R"({"id":")" + id + R"("})"); }
  // An error answer fails the expectation and gives a null document instead of throwing in the
  // parser, so the test reports the answer itself.
  nlohmann::ordered_json status_json() {
    const std::string answer = status(id_);
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return answer.starts_with("ok:") ? nlohmann::ordered_json::parse(answer.substr(3)) : nlohmann::ordered_json();
  }
};

// The three states build on each other: files and containers left by one state are the start of
// the next, so the blocks can't be reordered or run alone.
TEST_F(StatusCommand, EachStateOfTheHost) {
  // A host with a server started by hand and no managed project.
  write_file(docker_ / "compose", "");
  images("1.2\n1.3\n");
  // Only this container may be listed as legacy: "db" runs another image, and
  // "novra-server-extra:1" merely begins with the same name.
  container("old-server", "novra-server:1.2", true);
  container("db", "postgres:15", true);
  container("novra-serverish", "novra-server-extra:1", false);
  answer_me(200, R"({"role":"admin"})");
  auto legacy = status_json();
  // An ordered document is dumped, so the order of the fields is part of what is compared.
  EXPECT_EQ(legacy.dump(),
            R"({"host":{"compose":true,"project":false,"tag":null,"prevTag":null,"legacy":[{"name":"old-server","image":"novra-server:1.2"}],"runningImage":null,"images":["1.2","1.3"],"backups":[]},"liveTag":null})");

  // The managed project, its server running and answering with its tag.
  fs::create_directories(project_ / "backups/20260101-010101-1.1");
  // The names begin with a time, and the status must list this later backup first.
  fs::create_directories(project_ / "backups/20260202-020202-1.2");
  write_file(project_ / "compose.yaml", "services: {}\n");
  // The values are quoted in the file, but the expected tag and prevTag carry no quotes.
  write_file(project_ / ".env",
             "NOVRA_SERVER_TAG='1.3'\nNOVRA_SERVER_PREV_TAG='1.2'\nNOVRA_SERVER_DATA='/srv/data'\nNOVRA_SERVER_PORT='8787'\n");
  container("novra-server", "novra-server:1.3", true);
  // With the old container gone the legacy list must be empty, although novra-server itself runs a
  // novra-server image.
  fs::remove(docker_ / "containers/old-server");
  answer_health(200, R"({"imageTag":"1.3"})");
  auto managed = status_json();
  EXPECT_EQ(managed.dump(),
            R"({"host":{"compose":true,"project":true,"tag":"1.3","prevTag":"1.2","legacy":[],"runningImage":"novra-server:1.3","images":["1.2","1.3"],"backups":["20260202-020202-1.2","20260101-010101-1.1"]},"liveTag":"1.3"})");

  // Stopped server, no compose: the host is read, nothing answers.
  container("novra-server", "novra-server:1.3", false);
  fs::remove(docker_ / "compose");
  // The body still holds a tag; the 503 alone must make liveTag null.
  answer_health(503, R"({"imageTag":"1.3"})");
  auto stopped = status_json();
  EXPECT_EQ(stopped["host"]["compose"], false);
  // The container still exists with its image, but it is stopped, so there is no running image.
  EXPECT_EQ(stopped["host"]["runningImage"], nullptr);
  EXPECT_EQ(stopped["liveTag"], nullptr);
  const std::string calls = read_file(docker_ / "calls");
  EXPECT_NE(calls.find("ps -a --format {{.Names}}|{{.Image}}"), std::string::npos) << "the host's docker was the fake";
  // The command changed nothing on the host.
  EXPECT_EQ(read_file(project_ / ".env"),
            "NOVRA_SERVER_TAG='1.3'\nNOVRA_SERVER_PREV_TAG='1.2'\nNOVRA_SERVER_DATA='/srv/data'\nNOVRA_SERVER_PORT='8787'\n");
}

// Each of the first four steps keeps the earlier faults and adds one that is tested sooner, so the
// answer must change each time: docker denied, then an unknown id, then a missing key, then a user
// who is no admin.
TEST_F(StatusCommand, FailuresInTestOrder) {
  write_file(docker_ / "denied", "");
  answer_me(200, R"({"role":"admin"})");
  EXPECT_EQ(status(id_),
            R"(err:{"code":"io","message":"Couldn't read the server host: this SSH user can't run docker. Add it to a `docker` group on the host, or allow it `sudo docker` without a password.","retryable":false})");
  EXPECT_EQ(status("srv-gone"),
            R"(err:{"code":"invalidArgument","message":"That server isn't in the list any more.","retryable":false})");
  // Renamed, not deleted, because the last step needs the same key back to reach the host.
  fs::rename(deploy_folder() / "id_ed25519", deploy_folder() / "id_moved");
  EXPECT_EQ(status(id_),
            R"(err:{"code":"invalidArgument","message":"Create Novra's SSH key first (Connect).","retryable":false})");
  answer_me(200, R"({"role":"member"})");
  EXPECT_TRUE(status(id_).starts_with(R"(err:{"code":"permissionDenied")"));
  // A host whose key changed is refused by ssh with the user's message.
  fs::rename(deploy_folder() / "id_moved", deploy_folder() / "id_ed25519");
  // The earlier faults are undone first; otherwise one of them would answer before ssh compares
  // host keys.
  fs::remove(docker_ / "denied");
  answer_me(200, R"({"role":"admin"})");
  // Read before the key is replaced, since the expected message names both the old and the new
  // fingerprint.
  const std::string old_fp = sshd_->host_key_fingerprint();
  sshd_->replace_host_key();
  EXPECT_EQ(status(id_),
            R"(err:{"code":"io","message":"Couldn't read the server host: the host's identity changed since Novra last connected. If that's expected (the host was reinstalled), use Forget host key and connect again. Novra knows )" +
                old_fp + "; the host now offers " + sshd_->host_key_fingerprint() + R"(.","retryable":false})");
}

}  // namespace
}  // namespace novra::app::deploy
