// The ssh runner: the argument vector, the quoting that carries a script to
// the host's sh unchanged, the user's messages for failed runs, and real runs
// against sshd on loopback.
#include "novra-deploy/ssh_runner.hpp"

#include <gtest/gtest.h>

#include "novra-deploy/shell_quote.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"
#include "testing/missing_requirement.hpp"
#include "testing/sshd_server.hpp"

namespace novra::deploy {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::run_program;
using novra::testing::write_file;

// Compares the exact quoted text first, then lets a real sh undo the quoting, so a table entry
// that is itself wrong would fail the second check.
TEST(ShellSingleQuote, OneWordForAnyText) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"", "''"},
      {"/srv/novra", "'/srv/novra'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {"$(rm -rf /) `x` \"q\" \\", R"('$(rm -rf /) `x` "q" \')"},
      {"a\nb", "'a\nb'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell_single_quote(c.in), c.out);
    // sh reads the word back as the text.
    auto echoed = run_program({"sh", "-c", "printf %s " + shell_single_quote(c.in)});
    // printf %s adds no line feed, so the output can be compared byte for byte, even for the text
    // with a line break inside.
    EXPECT_EQ(echoed.out, c.in);
  }
}

TEST(SshCommand, ExactArguments) {
  const SshTarget t{"10.0.0.5", "deploy", "/d/id_ed25519", "/d/known_hosts", 2222};
  // BatchMode makes ssh fail where it would otherwise prompt, and strict host key checking refuses
  // a host that isn't in known_hosts. Keep-alives every 15 seconds with 4 allowed misses end a
  // dead connection after about a minute. The host's login shell parses the last argument once
  // before sh sees it, so the script is single-quoted a second time: each quote in echo 'hi'
  // becomes '\''.
  EXPECT_EQ(ssh_command(t, "echo 'hi'"),
            (std::vector<std::string>{"ssh", "-i", "/d/id_ed25519", "-p", "2222", "-o", "UserKnownHostsFile=/d/known_hosts",
                                      "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
                                      "StrictHostKeyChecking=yes", "-o", "ConnectTimeout=10", "-o",
                                      "ServerAliveInterval=15", "-o", "ServerAliveCountMax=4", "deploy@10.0.0.5", "--",
                                      R"(sh -c 'echo '\''hi'\''')"}));
}

// Exit code and text decide together. Code 90 gives the docker message although its text says
// Permission denied, and the publickey line means a refused key only with 255, ssh's own failure
// code. With code 1 the same line came from the remote command and is shown as it is.
TEST(SshErrorExplain, FirstMatchingRuleGivesTheMessage) {
  // After trimming, the last four lines are kept and the blank one counts: l3, the empty line, l5
  // and l6 stay, while l1 and l2 are dropped.
  const std::string six = "l1\nl2\r\nl3\n\nl5\nl6";
  struct Case {
    // Empty when the run ended without an exit code, which the fallback message prints as None.
    std::optional<int> code;
    std::string err;
    std::string message;
  } cases[] = {
      {90, "Permission denied", "Step: this SSH user can't run docker. Add it to a `docker` group on the host, or allow it `sudo docker` without a password."},
      {255, "u@h: Permission denied (publickey).", "Step: the host refused Novra's key. Add the key from Connect to its authorized_keys."},
      {1, "u@h: Permission denied (publickey).", "Step: u@h: Permission denied (publickey)."},
      {255, "@@@\nWARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\n@@@", "Step: the host's identity changed since Novra last connected. If that's expected (the host was reinstalled), use Forget host key and connect again."},
      {255, "ssh: Could not resolve hostname nowhere: Name or service not known", "Step: ssh: Could not resolve hostname nowhere: Name or service not known"},
      {1, "  " + six + "\n ", "Step: l3\n\nl5\nl6"},
      {2, " \n", "Step failed (exit Some(2))"},
      {std::nullopt, "", "Step failed (exit None)"},
      {1, "permission denied", "Step: permission denied"},
  };
  for (const auto& c : cases) {
    auto e = ssh_error_explain(SshOutput{"", c.err, c.code}, "Step");
    // Each case maps to the same io code, so callers can tell the failures apart only by the
    // message.
    EXPECT_EQ(e.code, core::ApiErrorCode::io);
    EXPECT_EQ(e.message, c.message) << c.err;
  }
}

// Gives each test its own key pair and its own sshd on loopback. No known_hosts file exists at
// first, so a test that wants to get through must call trust_host before ssh_run.
class SshRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    NOVRA_REQUIRE_OR_SKIP(novra::testing::SshdServer::unavailable());
    ASSERT_TRUE(run_program({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir_ / "id").string()}).succeeded());
    write_file(dir_ / "authorized_keys", read_file(dir_ / "id.pub"));
    // The server is an optional because it can be built only here, once the authorized_keys file
    // it is given has been written.
    sshd_.emplace(novra::testing::SshdServer::Options{dir_ / "sshd", dir_ / "authorized_keys", std::nullopt});
    // Built after the server starts, since the user and port come from it.
    target_ = SshTarget{"127.0.0.1", sshd_->user(), dir_ / "id", dir_ / "known_hosts", sshd_->port()};
  }
  // Takes the host key from the running server and stores it, which is what confirming the host
  // amounts to. The port is passed because known_hosts entries for a non-standard port include it.
  void trust_host() {
    auto scanned = run_program({"ssh-keyscan", "-p", std::to_string(sshd_->port()), "127.0.0.1"});
    write_file(dir_ / "known_hosts", scanned.out);
  }

  // Declared before the server so that it is destroyed after it: the server's files live in this
  // directory.
  novra::testing::ScratchDir dir_;
  std::optional<novra::testing::SshdServer> sshd_;
  SshTarget target_;
};

TEST_F(SshRunner, AnUnconfirmedHostIsNeverContacted) {
  auto out = ssh_run(target_, "echo reached");
  // A refused connection still counts as a completed run: ssh started and exited, so the failure
  // shows in exit_code and not as an error result.
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 255);
  EXPECT_EQ(out->stdout_text, "");
  EXPECT_NE(out->stderr_text.find("Host key verification failed"), std::string::npos) << out->stderr_text;
  EXPECT_FALSE(fs::exists(dir_ / "known_hosts")) << "no key is accepted on its own";
}

TEST_F(SshRunner, ScriptsReachTheHostUnchanged) {
  trust_host();
  // The single-quoted $HOME and backticks would be expanded if a layer of quoting were lost on the
  // way, and the printed line would differ. Exit 7 shows that the remote status comes back through
  // ssh.
  const std::string script = "printf '%s\\n' \"it's\" '$HOME `x`'\necho err >&2\nexit 7";
  auto out = ssh_run(target_, script);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "it's\n$HOME `x`\n");
  EXPECT_EQ(out->stderr_text, "err\n");
  EXPECT_EQ(out->exit_code, 7);
  EXPECT_EQ(ssh_error_explain(*out, "Couldn't read the server host").message, "Couldn't read the server host: err");

  // cat returns only at end of input, so this run would hang if the remote script inherited an
  // open standard input.
  auto ok = ssh_run(target_, "cat; echo done; echo note >&2");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->stdout_text, "done\n") << "standard input is empty";
  EXPECT_EQ(ok->exit_code, 0);
}

TEST_F(SshRunner, RefusedKeyIsExplained) {
  // The host must be trusted first, or the run would fail on the host key before the user's key is
  // tried.
  trust_host();
  // Replacing the file is enough without a restart, because sshd reads authorized_keys at each
  // login.
  write_file(dir_ / "authorized_keys", "");
  auto out = ssh_run(target_, "true");
  ASSERT_TRUE(out);
  EXPECT_EQ(ssh_error_explain(*out, "Step").message,
            "Step: the host refused Novra's key. Add the key from Connect to its authorized_keys.");
}

}  // namespace
}  // namespace novra::deploy
