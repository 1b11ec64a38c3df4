// The real program started as a process: the wipe mode, and the end after
// SIGTERM in both shells, which must come back through main with nothing
// left behind (under the sanitizer build: no leak report).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/private_files.hpp"
#include "src/app/http_client.hpp"
#include "platform/spawn_process.hpp"
#include "shell/tests/xvfb_display.hpp"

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

  // The program with the same private folders, started directly so that
  // the test can signal it.
  platform::SpawnedChild start(std::vector<std::string> args, bool with_display,
                               std::vector<platform::EnvOverride> extra_env = {}) {
    platform::ProcessSpec program;
    program.argv = {NOVRA_PROGRAM};
    program.argv.insert(program.argv.end(), args.begin(), args.end());
    program.env = {{"HOME", (root_ / "home").string()},          {"XDG_CONFIG_HOME", (root_ / "config").string()},
                   {"XDG_CACHE_HOME", (root_ / "cache").string()}, {"XDG_DATA_HOME", (root_ / "share").string()},
                   {"XDG_RUNTIME_DIR", (root_ / "run").string()},  {"NOVRA_DATA_DIR", data_.string()},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"LSAN_OPTIONS", "suppressions=" NOVRA_SOURCE_DIR "/src/startup/tests/lsan_system_libraries.supp"}};
    if (!with_display) program.env.push_back({"DISPLAY", std::nullopt});
    program.env.insert(program.env.end(), extra_env.begin(), extra_env.end());
    auto child = platform::spawn_process(program, {platform::Stdio::null, platform::Stdio::pipe, platform::Stdio::pipe});
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().text());
    return child ? std::move(*child) : platform::SpawnedChild{};
  }

  // Reads both streams until `ready` holds for what came on stdout or the
  // bound passes (it only stops a hung test), then sends SIGTERM and reads on
  // until both close; the exit status comes last.
  Outcome stop_when(platform::SpawnedChild& child, const std::function<bool(const std::string&)>& ready,
                    std::string* out_text) {
    Outcome r;
    std::string out;
    bool signalled = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int fds[2] = {child.stdout_fd.release(), child.stderr_fd.release()};
    while (fds[0] >= 0 || fds[1] >= 0) {
      if (!signalled && (ready(out) || std::chrono::steady_clock::now() > give_up)) {
        ::kill(child.pid, SIGTERM);
        signalled = true;
      }
      pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
      if (::poll(p, 2, 100) < 0) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i], buf, sizeof buf);
        if (n <= 0) {
          ::close(fds[i]);
          fds[i] = -1;
          continue;
        }
        (i == 0 ? out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (WIFSIGNALED(status)) r.err += "\n[ended by signal " + std::to_string(WTERMSIG(status)) + "]";
    if (out_text) *out_text = out;
    return r;
  }

  static void expect_clean(const Outcome& r) {
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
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

TEST_F(NovraProcess, WipeModeWithAPersistentFailureEndsWithOne) {
  // A folder of the data root on a read-only mount: its file fails in every pass.
  const fs::path stuck = data_ / "knowledge";
  fs::create_directories(stuck);
  std::ofstream(stuck / "index.json") << "[]";
  std::ofstream(data_ / "settings.json") << "{}";
  if (::mount(stuck.c_str(), stuck.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, stuck.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "needs to mount a read-only folder (root)";
  const auto report = root_ / "report.txt";
  Outcome r = run({"--wipe-local-data", "--wipe-report", report.string()});
  ::umount(stuck.c_str());
  EXPECT_EQ(r.code, 1) << r.err;
  const std::string text = read(report);
  // Only the last pass's failures are reported; each pass removed what it could.
  EXPECT_NE(text.find("\tFAILED   " + data_.string() + ": " + (stuck / "index.json").string() + ": Read-only file system\n"),
            std::string::npos)
      << text;
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = text.find("\tFAILED   ", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(failures, 1u) << text;
  EXPECT_FALSE(fs::exists(data_ / "settings.json"));
  EXPECT_NE(text.find("keychain skipped: NOVRA_DATA_DIR is set"), std::string::npos) << text;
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

TEST_F(NovraProcess, AnOpenDataRootIsClosedAndAnotherUsersIsRefused) {
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::all);
  run({});
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::owner_all);
  if (::geteuid() != 0) GTEST_SKIP() << "making a data root of another user needs root";

  fs::remove_all(data_);
  fs::create_directories(data_);
  fs::permissions(data_, fs::perms::all);
  ASSERT_EQ(::chown(data_.c_str(), 65534, 65534), 0);
  Outcome r = run({});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("novra: the data root " + data_.string() + " belongs to another user (uid 65534), not to this one"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("--headless"), std::string::npos) << "nothing else started: " << r.err;
  EXPECT_EQ(fs::status(data_).permissions() & fs::perms::all, fs::perms::all) << "left as it was";
  EXPECT_TRUE(fs::is_empty(data_)) << "nothing written into it";
}

TEST_F(NovraProcess, HeadlessShellEndsThroughMainAfterSigterm) {
  auto child = start({"--headless"}, false);
  ASSERT_GT(child.pid, 0);
  std::string out;
  Outcome r = stop_when(child, [](const std::string& o) { return o.find("its token is in") != std::string::npos; }, &out);
  EXPECT_NE(out.find("Novra is running headless at http://127.0.0.1:"), std::string::npos) << out;
  expect_clean(r);
  // The orderly end also took its discovery file away.
  EXPECT_FALSE(fs::exists(data_ / "headless.json"));
}

// One command posted to the headless program's command channel: the status and body.
std::pair<long, std::string> call_headless(const fs::path& data, const std::string& command, const std::string& body) {
  for (int i = 0; i < 300 && !fs::exists(data / "headless.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(data / "headless.json");
  auto discovery = nlohmann::json::parse(in, nullptr, false);
  if (discovery.is_discarded()) return {0, "no headless.json"};
  app::HttpClientConfig config;
  config.total_timeout = std::chrono::seconds(60);
  app::HttpRequest r;
  r.method = "POST";
  r.url = discovery["url"].get<std::string>() + "ipc/" + command;
  r.headers = {{"authorization", "Bearer " + discovery["token"].get<std::string>()}, {"content-type", "application/json"}};
  r.body = body;
  auto reply = app::HttpClient(config).send(r);
  if (!reply) return {0, reply.error().message};
  return {reply->status, reply->body};
}

TEST_F(NovraProcess, DeviceRemovalEndsTheProgramAndItsCopyFinishesTheWipe) {
  auto child = start({"--headless"}, false);
  ASSERT_GT(child.pid, 0);
  // This build carries no update key, and says so rather than "up to date".
  auto [check_status, check] = call_headless(data_, "app_update_check", "{}");
  EXPECT_NE(check_status, 200);
  EXPECT_EQ(check, "\"this build has no update key\"");

  auto [status, body] = call_headless(data_, "local_data_remove_device", R"({"trashApp":false})");
  ASSERT_EQ(status, 200) << body;
  auto report = nlohmann::json::parse(body, nullptr, false);
  ASSERT_TRUE(report.is_object()) << body;
  EXPECT_EQ(report["failed"], nlohmann::json::array()) << body;
  EXPECT_EQ(report["removed"].front(), data_.string()) << body;
  EXPECT_NE(body.find("finishing the wipe after Novra quits"), std::string::npos) << body;
  // Something left behind while the program still runs, for the copy to find.
  fs::create_directories(data_ / "knowledge");
  std::ofstream(data_ / "knowledge" / "late.json") << "[]";

  // The program ends by itself with 0; SIGTERM would come only if it hung.
  Outcome r = stop_when(child, [](const std::string&) { return false; }, nullptr);
  expect_clean(r);
  for (int i = 0; i < 600 && fs::exists(data_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(data_)) << "the relaunched copy waited for the program to end and wiped again";
}

TEST_F(NovraProcess, NetRestartRunsTheProgramAgainInTheSameProcess) {
  auto child = start({"--headless"}, false);
  ASSERT_GT(child.pid, 0);
  auto token = [&]() -> std::string {
    std::ifstream in(data_ / "headless.json");
    auto d = nlohmann::json::parse(in, nullptr, false);
    return d.is_object() && d.contains("token") ? d["token"].get<std::string>() : "";
  };
  (void)call_headless(data_, "agent_mcp_status", "{}");  // up and answering
  const std::string first = token();
  ASSERT_FALSE(first.empty());
  // No answer comes: the program shuts down and runs again.
  (void)call_headless(data_, "net_restart", "{}");
  std::string second;
  for (int i = 0; i < 600 && ((second = token()).empty() || second == first); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(second, first) << "a new endpoint with a new token: the program started again";
  EXPECT_FALSE(second.empty());
  auto [status, body] = call_headless(data_, "agent_mcp_status", "{}");
  EXPECT_EQ(status, 200) << body;
  Outcome r = stop_when(child, [](const std::string&) { return true; }, nullptr);
  expect_clean(r);
}

TEST_F(NovraProcess, WindowShellEndsThroughMainAfterSigterm) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  shell::testing::XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  auto child = start({}, true);
  ASSERT_GT(child.pid, 0);
  // The single-instance socket comes after the signal handlers; a signal
  // that arrives before the loop runs is kept for it, so any moment from
  // there on will do.
  const fs::path run = root_ / "run";
  Outcome r = stop_when(child, [&](const std::string&) { return !fs::is_empty(run); }, nullptr);
  expect_clean(r);
}

}  // namespace
}  // namespace novra::app::startup

namespace novra::app::startup {
namespace {

// A page's restart ends the event loop; start-up shuts down in order and
// runs the program again in the same process: a second endpoint comes up on
// the same output, and the program that runs then ends cleanly on SIGTERM.
TEST_F(NovraProcess, APagesRestartRunsTheProgramAgainAfterAnOrderlyShutdown) {
  auto child = start({"--headless"}, false);
  ASSERT_GT(child.pid, 0);
  std::thread page([&] { (void)call_headless(data_, "plugin:process|restart", "{}"); });
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::string out;
  Outcome r = stop_when(child, [&](const std::string& o) { return count(o, "its token is in") >= 2; }, &out);
  page.join();
  EXPECT_EQ(count(out, "its token is in"), 2u) << out;
  expect_clean(r);
}

}  // namespace
}  // namespace novra::app::startup
