/*
 * Checks the single-instance guard from three sides: real processes started through the probe
 * program, a leftover file and a malformed message at the socket path, and a peer running as
 * another user. A first copy holds the guard and gets later copies' arguments and working folder
 * through its callback; a later copy learns that it is not primary. The tests synchronise on the
 * probe's printed lines and on the socket closing, not on sleeps.
 */
#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/private_files.hpp"

namespace novra::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
 protected:
  // The guard gets a "run" folder that does not exist yet, so the first test also relies on it
  // being created. TearDown removes the parent, which takes "run" with it.
  void SetUp() override { dir_ = platform::make_private_temp_dir("single-instance-").value() / "run"; }
  void TearDown() override { std::filesystem::remove_all(dir_.parent_path()); }
  std::filesystem::path dir_;
};

// Reads one line from a pipe.
std::string read_line(FILE* f) {
  char buf[4096];
  if (!std::fgets(buf, sizeof buf, f)) return "";
  std::string s = buf;
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

TEST_F(SingleInstanceTest, SecondRealProcessHandsOverAndEnds) {
  const std::string probe = NOVRA_SINGLE_INSTANCE_PROBE;
  const std::string first_cmd = probe + " " + dir_.string() + " studio.test.novra";
  FILE* first = ::popen(first_cmd.c_str(), "r");
  ASSERT_NE(first, nullptr);
  // Waiting for this line ensures the first copy holds the guard before the second starts;
  // otherwise either could win.
  ASSERT_EQ(read_line(first), "primary");

  const std::string second_cmd =
      "cd / && " + probe + " " + dir_.string() + " studio.test.novra --open 'a b' 2>&1";
  FILE* second = ::popen(second_cmd.c_str(), "r");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(read_line(second), "secondary");
  EXPECT_EQ(::pclose(second), 0);

  // The shell passes 'a b' as one argument, but the probe joins arguments with spaces, so the
  // quotes leave no trace here. The "/" comes from the cd.
  EXPECT_EQ(read_line(first), "second / --open a b");
  EXPECT_EQ(::pclose(first), 0);

  // The lock went with the first copy: the next one is first again.
  FILE* third = ::popen(first_cmd.c_str(), "r");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(read_line(third), "primary");
  // The third probe is still waiting for its first report, so this call finds a primary. As a
  // later copy it receives no messages, hence the null callback.
  auto fourth = single_instance_acquire(dir_, "studio.test.novra", {{"x"}, "/tmp"}, nullptr);
  ASSERT_TRUE(fourth.has_value()) << fourth.error().text;
  EXPECT_FALSE(fourth->primary);
  EXPECT_EQ(read_line(third), "second /tmp x");
  EXPECT_EQ(::pclose(third), 0);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplacedAndGarbageIgnored) {
  std::filesystem::create_directories(dir_);
  std::filesystem::permissions(dir_, std::filesystem::perms::owner_all);
  { std::ofstream(dir_ / "app.sock") << "stale"; }
  // Declared before r, so both outlive the guard whose callback refers to them.
  std::vector<InstanceMessage> seen;
  std::mutex m;
  auto r = single_instance_acquire(dir_, "app", {{}, "/"}, [&](InstanceMessage msg) {
    std::lock_guard lock(m);
    seen.push_back(std::move(msg));
  });
  ASSERT_TRUE(r.has_value()) << r.error().text;
  ASSERT_TRUE(r->primary);

  // A peer that sends something else than a message is not acted on.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, r->guard->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Valid JSON of exactly 10 bytes, but args is a number where a list belongs.
  ASSERT_EQ(::write(fd, "{\"args\":5}", 10), 10);
  ::shutdown(fd, SHUT_WR);
  char c;
  EXPECT_EQ(::read(fd, &c, 1), 0);  // closed without "ok"
  ::close(fd);

  auto second = single_instance_acquire(dir_, "app", {{"--x"}, "/srv"}, nullptr);
  ASSERT_TRUE(second.has_value()) << second.error().text;
  EXPECT_FALSE(second->primary);
  std::lock_guard lock(m);
  // Read without waiting, so this relies on the callback having run by the time the second acquire
  // returns. A count of one also shows that the malformed message never reached the callback.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].args, std::vector<std::string>{"--x"});
  EXPECT_EQ(seen[0].cwd, "/srv");
}

TEST(SingleInstance, PeerOfAnotherUserIsNotListenedTo) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv missing";
  // A folder the other user can reach, so only the guard's peer check stands in its way.
  char base_template[] = "/tmp/novra-si-XXXXXX";
  ASSERT_NE(::mkdtemp(base_template), nullptr);
  const std::filesystem::path base = base_template;
  // mkdtemp makes the folder for its owner alone; the execute bits let others pass through to a
  // known path without listing it.
  std::filesystem::permissions(base, std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                         std::filesystem::perms::group_exec);
  std::atomic<int> seen{0};
  {
    auto r = single_instance_acquire(base / "run", "app", {{}, "/"}, [&](InstanceMessage) { seen++; });
    ASSERT_TRUE(r.has_value() && r->primary);
    std::filesystem::permissions(base / "run", std::filesystem::perms::all);
    // Connecting to a Unix socket needs write permission on the socket file as well as passage
    // through its folders.
    std::filesystem::permissions(r->guard->socket_path(), std::filesystem::perms::all);
    // The message is well formed, with empty args and cwd "/", so a refusal has to rest on who
    // sends it.
    const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \""
                            "import socket;s=socket.socket(socket.AF_UNIX);s.connect('" +
                            r->guard->socket_path().string() +
                            "');print('connected');s.sendall(b'{\\\"args\\\":[],\\\"cwd\\\":\\\"/\\\"}');"
                            "s.shutdown(1);print(repr(s.recv(2)))\" 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    // Connected, then closed (or reset) without the "ok" of a handled message.
    EXPECT_TRUE(out.starts_with("connected\n")) << out;
    // If the connection is reset, Python's traceback lands in out through 2>&1, and the check
    // still holds.
    EXPECT_EQ(out.find("b'ok'"), std::string::npos) << out;
    EXPECT_EQ(seen.load(), 0);
  }
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace novra::shell
