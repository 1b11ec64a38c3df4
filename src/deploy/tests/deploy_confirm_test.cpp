// The confirmation every server change asks: what each answer of the dialog
// means, and the shell's dialog reached on the shell's own loop from the
// thread that asks (the headless shell, which has no message dialog), given
// up once the loop has ended.
#include "src/deploy/deploy_confirm.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/headless_shell.hpp"
#include "src/deploy/deploy_state.hpp"
#include "src/deploy/shell_confirm.hpp"

namespace novra::app::deploy {
namespace {

TEST(DeployConfirm, EachAnswer) {
  ManagedState state;
  AppHandle app;
  app.state = &state;
  EXPECT_EQ(deploy_confirm(app, "t", "m", "Go").error().message, "no confirmation dialog in this shell");
  auto deploy = std::make_shared<DeployState>();
  state.manage(deploy);
  struct Case {
    std::expected<bool, novra::shell::ShellError> answer;
    std::string json;  // of the error; empty for success
  } cases[] = {
      {true, ""},
      {false, R"({"code":"invalidArgument","message":"Cancelled.","retryable":false})"},
      {std::unexpected(novra::shell::ShellError{"no display"}),
       R"({"code":"internal","message":"the confirmation dialog failed: no display","retryable":false})"},
  };
  for (const auto& c : cases) {
    std::string asked;
    deploy->confirm = [&](const std::string& title, const std::string& message, const std::string& button) {
      asked = title + "|" + message + "|" + button;
      return c.answer;
    };
    auto r = deploy_confirm(app, "Update the team server", "Update?", "Update");
    EXPECT_EQ(asked, "Update the team server|Update?|Update");
    EXPECT_EQ(r ? std::string() : core::api_error_to_json(r.error()).dump(), c.json);
  }
}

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
  EXPECT_EQ(answered.error().text, "unsupported on this platform");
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
  EXPECT_EQ(given_up.error().text, "the program is closing");
}

}  // namespace
}  // namespace novra::app::deploy
