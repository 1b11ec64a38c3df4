#pragma once
// Running tests against the real Secret Service without touching the user's
// keyring: the outer test re-runs this test program under dbus-run-session
// with a private HOME, and inside it a global environment starts
// gnome-keyring-daemon, unlocked with an empty password.
//
//   TEST(X, OnPrivateKeyring) { run_inner_tests_on_private_keyring("Inner.*", 3); }
//   TEST(Inner, Something) { if (!inside_private_keyring()) GTEST_SKIP(); ... }
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/find_program.hpp"
#include "platform/run_process.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::platform::testing {

inline constexpr const char* kPrivateKeyringFlag = "NOVRA_TEST_PRIVATE_KEYRING";

inline bool inside_private_keyring() { return ::getenv(kPrivateKeyringFlag) != nullptr; }

// Runs the tests matching `filter` inside a private keyring; expects
// `expected_passes` of them to pass and none to be skipped.
inline void run_inner_tests_on_private_keyring(const std::string& filter, int expected_passes) {
  if (inside_private_keyring()) GTEST_SKIP() << "this is the inner run";
  for (const char* tool : {"dbus-run-session", "dbus-send", "gnome-keyring-daemon"})
    ASSERT_TRUE(find_program(tool)) << tool << " is installed by scripts/setup";
  novra::testing::ScratchDir home;
  std::filesystem::create_directories(home.path() / "run");
  std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all);
  ProcessSpec desc;
  desc.argv = {"dbus-run-session", "--", std::filesystem::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=" + filter};
  desc.env = {{kPrivateKeyringFlag, "1"},
              {"HOME", home.path().string()},
              {"XDG_DATA_HOME", (home.path() / "data").string()},
              {"XDG_RUNTIME_DIR", (home.path() / "run").string()},
              {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
              // Under the sanitizers: libsecret keeps proxies past the items it
              // hands out; GLib has no frame pointers, so the slow unwinder is
              // needed for the suppression to see libsecret on the stack.
              {"ASAN_OPTIONS", "fast_unwind_on_malloc=0"},
              {"LSAN_OPTIONS", std::string("suppressions=") + NOVRA_SOURCE_DIR + "/platform/tests/libsecret.supp"}};
  desc.timeout = std::chrono::minutes(2);
  auto result = run_process(desc);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->succeeded()) << result->stdout_bytes << result->stderr_bytes;
  EXPECT_NE(result->stdout_bytes.find("[  PASSED  ] " + std::to_string(expected_passes) + " test"), std::string::npos)
      << result->stdout_bytes;
  EXPECT_EQ(result->stdout_bytes.find("SKIPPED"), std::string::npos) << result->stdout_bytes;
}

// Starts the keyring daemon once in the inner run.
class PrivateKeyringEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!inside_private_keyring()) return;
    ProcessSpec desc;
    desc.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets"};
    desc.stdin_bytes = "\n";  // an empty password, ended by the newline it waits for
    desc.timeout = std::chrono::seconds(30);
    auto started = run_process(desc);
    if (!started || !started->succeeded()) {
      std::fprintf(stderr, "gnome-keyring-daemon did not start: %s\n",
                   started ? started->stderr_bytes.c_str() : started.error().text().c_str());
      std::exit(3);
    }
    // The daemon's starter returns before the daemon has taken its name on
    // the bus; a first call before that is left to activation, which a
    // loaded machine can run past the caller's own time limit.
    if (!answers_until(bus_call({"--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.secrets"}),
                       "boolean true") ||
        !answers_until(bus_call({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default",
                                 "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Collection",
                                 "string:Locked"}),
                       "boolean false")) {
      std::fprintf(stderr, "gnome-keyring-daemon did not come up on the session bus: %s\n", last_answer_.c_str());
      std::exit(3);
    }
  }

 private:
  static ProcessSpec bus_call(std::vector<std::string> args) {
    ProcessSpec desc;
    desc.argv = {"dbus-send", "--session", "--print-reply"};
    desc.argv.insert(desc.argv.end(), args.begin(), args.end());
    desc.timeout = std::chrono::seconds(30);
    return desc;
  }
  // Asks again until the reply holds `wanted`; gives up only after a minute.
  bool answers_until(const ProcessSpec& ask, const std::string& wanted) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      auto r = run_process(ask);
      last_answer_ = !r ? r.error().text() : r->stdout_bytes + r->stderr_bytes;
      if (r && r->succeeded() && r->stdout_bytes.find(wanted) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::string last_answer_;
};

}  // namespace novra::platform::testing
