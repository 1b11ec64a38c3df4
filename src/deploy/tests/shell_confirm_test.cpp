// The confirmation of server changes as the shell shows it: reached on the
// shell's own loop from the thread that asks (the headless shell, which has
// no message dialog), given up once the loop has ended.
#include "src/deploy/shell_confirm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/headless_shell.hpp"

namespace novra::app::deploy {
namespace {

using novra::deploy::ConfirmDialog;

TEST(ShellConfirmDialog, AskedOnTheShellsLoopAndGivenUpWhenItEnds) {
  auto made = shell::make_headless_shell({});
  ASSERT_TRUE(made.has_value()) << made.error().text;
  std::unique_ptr<shell::HeadlessShell> shell = std::move(*made);
  std::atomic<bool> closing = false;
  const ConfirmDialog confirm = shell_confirm_dialog(*shell, [&] { return closing.load(); });

  std::thread loop([&] { shell->run(nullptr); });
  // The headless shell answers on its loop that it has no such dialog.
  auto answered = confirm("Update the team server", "Update?", "Update");
  ASSERT_FALSE(answered.has_value());
  EXPECT_EQ(answered.error().message, "unsupported on this platform");
  shell->exit(0);
  loop.join();

  // With the loop gone the question is never shown; it ends once the
  // program says it is closing.
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closing = true;
  });
  auto given_up = confirm("Update the team server", "Update?", "Update");
  closer.join();
  ASSERT_FALSE(given_up.has_value());
  EXPECT_EQ(given_up.error().message, "the program is closing");
}

}  // namespace
}  // namespace novra::app::deploy
