// The SSH key and known hosts through the command table, against a real sshd
// on loopback: the key made once by ssh-keygen, first contact confirmed by
// fingerprint, a changed host key refused with both fingerprints, and forget
// removing exactly that host's lines.
#include "src/deploy/key_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "novra-deploy/deploy_files.hpp"
#include "novra-deploy/deploy_target.hpp"
#include "novra-deploy/host_keys.hpp"
#include "novra-deploy/ssh_key.hpp"
#include "novra-deploy/ssh_runner.hpp"
#include "src/deploy/tests/deploy_fixture.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/sshd_server.hpp"

namespace novra::app::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::run_program;
using novra::testing::write_file;

TEST(DeployKeyComment, ComputerNameThenHostName) {
  struct Case {
    const char* computer;
    const char* host;
    std::string comment;
  } cases[] = {
      {"WS-01", "box", "novra-server-update@WS-01"},
      {nullptr, " Box ", "novra-server-update@ Box "},
      {nullptr, nullptr, "novra-server-update@"},
      {"bad\xff", "box", "novra-server-update@box"},
  };
  for (const auto& c : cases) {
    novra::testing::ScopedEnv computer("COMPUTERNAME", c.computer);
    novra::testing::ScopedEnv host("HOSTNAME", c.host);
    EXPECT_EQ(deploy_key_comment(), c.comment);
  }
}

TEST(HostKeys, PatternsAndFingerprintsMatchOpenSsh) {
  DeployTarget t{"srv-1", "L", "10.0.0.5", 22, "u", "http://s", "/p"};
  EXPECT_EQ(deploy_host_pattern(t), "10.0.0.5");
  t.sshPort = 2222;
  EXPECT_EQ(deploy_host_pattern(t), "[10.0.0.5]:2222");
  t.sshHost = "fe80::1";
  EXPECT_EQ(deploy_host_pattern(t), "[fe80::1]:2222");

  novra::testing::ScratchDir dir;
  for (const char* type : {"ed25519", "ecdsa", "rsa"}) {
    const fs::path key = dir / type;
    ASSERT_TRUE(run_program({"ssh-keygen", "-q", "-t", type, "-N", "", "-f", key.string()}).succeeded());
    const std::string pub = read_file(fs::path(key.native() + ".pub"));
    auto keys = host_keys_of_lines("# comment\n\nhost " + pub + "@revoked other " + pub);
    ASSERT_EQ(keys.size(), 1u) << type;
    const std::string listed = run_program({"ssh-keygen", "-l", "-E", "sha256", "-f", key.string() + ".pub"}).out;
    EXPECT_EQ(listed.substr(listed.find(' ') + 1, keys[0].fingerprint.size() + 1), keys[0].fingerprint + " ") << type;
  }
  EXPECT_FALSE(host_key_fingerprint("not base64!"));
}

class KeyCommands : public testing::DeployFixture {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(novra::testing::SshdServer::unavailable());
    sshd_.emplace(novra::testing::SshdServer::Options{sshd_dir_.path(), sshd_dir_ / "authorized_keys", std::nullopt});
  }
  // Adds the target of the test sshd to the list, returning its id.
  std::string add_target() {
    auto answer = call("server_deploy_save_target",
                       nlohmann::json{{"target",
                                       {{"id", ""},
                                        {"label", "Loopback"},
                                        {"sshHost", "127.0.0.1"},
                                        {"sshPort", sshd_->port()},
                                        {"sshUser", sshd_->user()},
                                        {"serverUrl", "http://127.0.0.1:1"},
                                        {"projectDir", "/srv/novra"}}}}
                           .dump());
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return nlohmann::json::parse(answer.substr(3)).back()["id"];
  }
  std::expected<SshOutput, core::ApiError> run(const std::string& id, const std::string& script) {
    for (auto& target : deploy_targets_load({}).targets)
      if (target.id == id)
        return ssh_run(SshTarget{target.sshHost, target.sshUser, deploy_key_path(), deploy_known_hosts_path(),
                                 target.sshPort},
                       script);
    return std::unexpected(core::api_error_not_found(id));
  }
  nlohmann::json host_key(const std::string& id) {
    auto answer = call("server_deploy_host_key", R"({"id":")" + id + R"("})");
    EXPECT_TRUE(answer.starts_with("ok:")) << answer;
    return answer.starts_with("ok:") ? nlohmann::json::parse(answer.substr(3)) : nlohmann::json();
  }
  std::string trust(const std::string& id, const std::string& fingerprint) {
    return call("server_deploy_trust_host", nlohmann::json{{"id", id}, {"fingerprint", fingerprint}}.dump());
  }

  novra::testing::ScratchDir sshd_dir_;
  std::optional<novra::testing::SshdServer> sshd_;
};

TEST_F(KeyCommands, KeyIsMadeOnceAndShown) {
  EXPECT_EQ(call("server_deploy_public_key"), "ok:null") << "no folder yet";
  answer_me(200, R"({"role":"member"})");
  EXPECT_TRUE(call("server_deploy_create_key").starts_with(R"(err:{"code":"permissionDenied")"));
  EXPECT_FALSE(fs::exists(deploy_folder()));
  answer_me(200, R"({"role":"admin"})");

  novra::testing::ScopedEnv computer("COMPUTERNAME", "WS-7");
  const std::string made = call("server_deploy_create_key");
  ASSERT_TRUE(made.starts_with("ok:\"ssh-ed25519 ")) << made;
  const std::string key = nlohmann::json::parse(made.substr(3));
  EXPECT_TRUE(key.ends_with(" novra-server-update@WS-7")) << key;
  EXPECT_EQ(call("server_deploy_public_key"), made);
  EXPECT_EQ(fs::status(deploy_key_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const std::string private_key = read_file(deploy_key_path());

  // Later calls return the same key and never run ssh-keygen over it.
  EXPECT_EQ(call("server_deploy_create_key"), made);
  EXPECT_EQ(read_file(deploy_key_path()), private_key);
  // Any readable public key counts, trimmed, even an empty one.
  write_file(deploy_public_key_path(), "  \n");
  EXPECT_EQ(call("server_deploy_public_key"), R"(ok:"")");
  EXPECT_EQ(call("server_deploy_create_key"), R"(ok:"")");

  // A private key without its public half: ssh-keygen is asked again on the
  // same path and its refusal is the answer; the key is left alone.
  fs::remove(deploy_public_key_path());
  const std::string again = call("server_deploy_create_key");
  EXPECT_TRUE(again.starts_with(R"(err:{"code":"io","message":"ssh-keygen failed: )")) << again;
  EXPECT_EQ(read_file(deploy_key_path()), private_key);
}

TEST_F(KeyCommands, ConcurrentKeyCreationRunsSshKeygenOnce) {
  std::vector<app::testing::Call> calls;
  for (int i = 0; i < 4; ++i) calls.push_back(app::testing::make_call("server_deploy_create_key", "{}"));
  for (auto& c : calls) table_.dispatch(c.request);
  std::set<std::string> answers;
  for (auto& c : calls) answers.insert(app::testing::answer_of(c));
  ASSERT_EQ(answers.size(), 1u) << *answers.begin();
  EXPECT_TRUE(answers.begin()->starts_with("ok:\"ssh-ed25519 "));
}

TEST_F(KeyCommands, FirstContactNeedsTheConfirmedFingerprint) {
  ASSERT_TRUE(call("server_deploy_create_key").starts_with("ok:"));
  write_file(sshd_dir_ / "authorized_keys", *deploy_read_public_key() + "\n");
  const std::string id = add_target();
  auto unconfirmed = run(id, "echo reached");
  ASSERT_TRUE(unconfirmed);
  EXPECT_EQ(unconfirmed->exit_code, 255) << "ssh refuses a host the user has not confirmed";

  auto offered = host_key(id);
  EXPECT_EQ(offered["host"], "[127.0.0.1]:" + std::to_string(sshd_->port()));
  EXPECT_EQ(offered["keyType"], "ssh-ed25519");
  EXPECT_EQ(offered["fingerprint"], sshd_->host_key_fingerprint());
  EXPECT_EQ(offered["known"], false);
  EXPECT_FALSE(fs::exists(deploy_known_hosts_path())) << "fetching writes nothing";

  const std::string wrong = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string refused = trust(id, wrong);
  EXPECT_TRUE(refused.starts_with(R"(err:{"code":"invalidArgument","message":"The host now offers the key )" +
                                  sshd_->host_key_fingerprint()))
      << refused;
  EXPECT_FALSE(fs::exists(deploy_known_hosts_path()));

  auto trusted = nlohmann::json::parse(trust(id, offered["fingerprint"]).substr(3));
  EXPECT_EQ(trusted["known"], true);
  EXPECT_EQ(host_key(id)["known"], true);
  auto reached = run(id, "echo reached");
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->stdout_text, "reached\n") << reached->stderr_text;
  EXPECT_EQ(reached->exit_code, 0);
  // Trusting again adds no second line.
  ASSERT_TRUE(trust(id, offered["fingerprint"]).starts_with("ok:"));
  const std::string file = read_file(deploy_known_hosts_path());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1) << file;

  // Not an admin, or a target that is gone: nothing is fetched or trusted.
  EXPECT_EQ(call("server_deploy_host_key", R"({"id":"srv-gone"})"),
            R"(err:{"code":"invalidArgument","message":"That server isn't in the list any more.","retryable":false})");
  answer_me(200, R"({"role":"member"})");
  EXPECT_TRUE(trust(id, offered["fingerprint"]).starts_with(R"(err:{"code":"permissionDenied")"));
}

TEST_F(KeyCommands, ChangedHostKeyIsRefusedUntilForgotten) {
  ASSERT_TRUE(call("server_deploy_create_key").starts_with("ok:"));
  write_file(sshd_dir_ / "authorized_keys", *deploy_read_public_key() + "\n");
  const std::string id = add_target();
  const std::string old_fp = sshd_->host_key_fingerprint();
  ASSERT_TRUE(trust(id, old_fp).starts_with("ok:"));
  // Other hosts' lines, which forgetting this host must keep.
  const std::string others =
      "127.0.0.1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n"
      "[127.0.0.1]:1 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
  write_file(deploy_known_hosts_path(), others + read_file(deploy_known_hosts_path()));

  sshd_->replace_host_key();
  const std::string new_fp = sshd_->host_key_fingerprint();
  ASSERT_NE(new_fp, old_fp);
  const std::string changed = call("server_deploy_host_key", R"({"id":")" + id + R"("})");
  EXPECT_NE(changed.find("Novra knows " + old_fp + ", the host now offers " + new_fp), std::string::npos) << changed;
  EXPECT_TRUE(trust(id, new_fp).starts_with(R"(err:{"code":"invalidState")")) << "a changed key cannot be trusted over";
  auto refused = run(id, "echo reached");
  ASSERT_TRUE(refused);
  EXPECT_EQ(ssh_error_explain(*refused, "Couldn't read the server host").message,
            "Couldn't read the server host: the host's identity changed since Novra last connected. If that's "
            "expected (the host was reinstalled), use Forget host key and connect again.");

  EXPECT_EQ(call("server_deploy_forget_host", R"({"id":")" + id + R"("})"), "ok:null");
  EXPECT_EQ(read_file(deploy_known_hosts_path()), others) << "only that host's line went";
  auto fresh = host_key(id);
  EXPECT_EQ(fresh["fingerprint"], new_fp);
  EXPECT_EQ(fresh["known"], false);
  ASSERT_TRUE(trust(id, new_fp).starts_with("ok:"));
  auto reached = run(id, "echo reached");
  ASSERT_TRUE(reached);
  EXPECT_EQ(reached->exit_code, 0) << reached->stderr_text;
}

TEST_F(KeyCommands, ForgetNeedsAdminAndTargetAndToleratesNoFile) {
  const std::string id = add_target();
  EXPECT_EQ(call("server_deploy_forget_host", R"({"id":")" + id + R"("})"), "ok:null");
  EXPECT_FALSE(fs::exists(deploy_known_hosts_path()));
  EXPECT_EQ(call("server_deploy_forget_host", R"({"id":"srv-gone"})"),
            R"(err:{"code":"invalidArgument","message":"That server isn't in the list any more.","retryable":false})");
  sign_out();
  EXPECT_TRUE(call("server_deploy_forget_host", R"({"id":")" + id + R"("})").starts_with(R"(err:{"code":"invalidState")"));
}

}  // namespace
}  // namespace novra::app::deploy
