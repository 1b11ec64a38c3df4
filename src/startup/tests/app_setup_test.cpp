/*
 * Runs app_setup inside a headless shell's loop and checks what closing a window does with and
 * without one labelled main. Each test ends the loop itself and compares the code that run()
 * returns.
 */
#include "src/startup/app_setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/private_files.hpp"
#include "shell/headless_shell.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::startup {
namespace {

TEST(AppSetup, ClosingMainHidesItAndTrayQuitEndsWithZero) {
  auto shell = shell::make_headless_shell({}).value();
  ASSERT_TRUE(shell->create_window({.label = "main", .url = shell->url()}).has_value());
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{.runtime = tasks.get()};  // no state: launch at login has nothing to sync
  bool closed_kept = false;
  bool shown = false;
  const int code = shell->run([&] {
    app_setup(*shell, app, {.tray = false});
    // True only if the close was accepted and the window still exists, so it was kept and not
    // destroyed.
    closed_kept = shell->close_window("main") && shell->has_window("main");
    tray_menu_event(*shell, "unknown");
    tray_menu_event(*shell, "open");
    shown = shell->has_window("main");
    // Posted, so that quit is handled as a later task of the loop, after the checks above have
    // stored their results.
    shell->post_to_main([&] { tray_menu_event(*shell, "quit"); });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(closed_kept);
  EXPECT_TRUE(shown);
}

TEST(AppSetup, WithoutMainWindowNothingIsHeld) {
  auto shell = shell::make_headless_shell({}).value();
  ASSERT_TRUE(shell->create_window({.label = "other", .url = shell->url()}).has_value());
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{.runtime = tasks.get()};
  const int code = shell->run([&] {
    app_setup(*shell, app, {.tray = false});
    show_main_window(*shell);  // nothing to show, nothing reported
    EXPECT_TRUE(shell->close_window("other"));
    EXPECT_FALSE(shell->has_window("other"));
    // A code other than the 0 of the tray's quit, so the check below shows that this call's value
    // is what run() returns.
    shell->exit(4);
  });
  EXPECT_EQ(code, 4);
}

}  // namespace
}  // namespace novra::app::startup
