// The real program started as a process: the wipe mode.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/private_files.hpp"

namespace novra::app::startup {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  std::string err;
};

// Runs the program with a private home and data root; nothing of the
// machine's own folders is in reach.
class NovraProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::make_private_temp_dir("novra-process-").value();
    for (const char* d : {"home", "config", "cache", "share", "run"}) fs::create_directories(root_ / d);
    data_ = root_ / "NovraData";
  }
  void TearDown() override { fs::remove_all(root_); }

  Outcome run(std::vector<std::string> args) {
    std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + (root_ / "home").string() +
                      " XDG_CONFIG_HOME=" + (root_ / "config").string() + " XDG_CACHE_HOME=" +
                      (root_ / "cache").string() + " XDG_DATA_HOME=" + (root_ / "share").string() +
                      " XDG_RUNTIME_DIR=" + (root_ / "run").string() + " NOVRA_DATA_DIR=" + data_.string() + " " +
                      NOVRA_PROGRAM;
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>" + (root_ / "stderr.txt").string();
    Outcome r;
    int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(root_ / "stderr.txt");
    std::stringstream s;
    s << in.rdbuf();
    r.err = s.str();
    return r;
  }
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_, data_;
};

TEST_F(NovraProcess, WipeModeRemovesTheDataRootAndReports) {
  fs::create_directories(data_ / "knowledge");
  std::ofstream(data_ / "settings.json") << "{}";
  std::ofstream(data_ / "knowledge" / "index.json") << "[]";
  const auto report = root_ / "report.txt";
  Outcome r = run({"--wipe-local-data", "--wipe-report", report.string(), "--after-pid", "-1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(data_));
  const std::string text = read(report);
  EXPECT_TRUE(text.starts_with("Novra local-data wipe\n\tremoved  ")) << text;
  EXPECT_NE(text.find("NovraData"), std::string::npos) << text;
  EXPECT_NE(text.find("\nalready absent: "), std::string::npos);
  EXPECT_NE(r.err.find(text), std::string::npos);
  // Nothing of a normal start: no headless endpoint, no instance socket.
  EXPECT_TRUE(fs::is_empty(root_ / "run"));
}

TEST_F(NovraProcess, WipeModeWaitsForALiveParentOnlyWhileItLives) {
  pid_t parent = ::fork();
  if (parent == 0) {
    ::usleep(600 * 1000);
    ::_exit(0);
  }
  Outcome r = run({"--wipe-local-data", "--after-pid", "+" + std::to_string(parent)});
  // The wipe started once the parent had ended: it is a zombie by now.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, parent, &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, parent);
  int status;
  ::waitpid(parent, &status, 0);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("Novra local-data wipe\n")) << r.err;
}

TEST_F(NovraProcess, WithoutADisplayTheWindowShellSaysSo) {
  Outcome r = run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
}

TEST_F(NovraProcess, AStartRemovesTemporariesThatKilledWritersLeft) {
  pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  int status;
  ASSERT_EQ(::waitpid(ended, &status, 0), ended);
  const std::string tmp = ".tmp-" + std::to_string(ended);
  fs::create_directories(data_ / "plugins-data" / "chip");
  std::ofstream(data_ / ("headless.json" + tmp)) << "{\"token\":";
  std::ofstream(data_ / "plugins-data" / "chip" / ("kv.json" + tmp + "-0-0a1b2c3d")) << "{";
  std::ofstream(data_ / "settings.json.tmp-1") << "pid 1 is running";
  run({});
  EXPECT_FALSE(fs::exists(data_ / ("headless.json" + tmp)));
  EXPECT_FALSE(fs::exists(data_ / "plugins-data" / "chip" / ("kv.json" + tmp + "-0-0a1b2c3d")));
  EXPECT_TRUE(fs::exists(data_ / "settings.json.tmp-1"));
}

TEST_F(NovraProcess, TheDataRootIsMadeForItsUserOnly) {
  run({});
  ASSERT_TRUE(fs::is_directory(data_));
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace novra::app::startup
