/*
 * Tests the opener commands against a fake facility, then the system opener against a fake `gio`
 * script. The fixture hands a RecordingOpener to the command table through the AppHandle, so a
 * command's path can be followed from its JSON arguments to the facility and its error back to the
 * answer. The SystemOpener tests skip the table and call the class directly. Several tests change
 * environment variables of the whole process.
 */
#include "src/app/opener.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app {
namespace {

struct RecordingOpener final : Opener {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::expected<void, AppError> open_path(const std::filesystem::path& p) override { return record("open " + p.string()); }
  std::expected<void, AppError> reveal(const std::filesystem::path& p) override { return record("reveal " + p.string()); }
  // The call is stored before the failure is decided, so a failing path shows up in `calls` too. A
  // path that ends in "/missing" fails: "open /missing" is recorded and then answered with the
  // error.
  std::expected<void, AppError> record(std::string what) {
    std::lock_guard lock(mutex);
    calls.push_back(what);
    if (what.ends_with("/missing")) return std::unexpected(AppError{"path does not exist: /missing"});
    return {};
  }
};

struct OpenerCommands : ::testing::Test {
  // The opener and the task runtime are declared before the handle that points to them, and the
  // handle before the table built from it, so each outlives its user.
  RecordingOpener opener;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  AppHandle app{nullptr, nullptr, tasks.get(), nullptr, &opener};
  CommandTable table{app};
  void SetUp() override { register_app_commands(table); }
  std::string call(std::string name, std::string body = "{}") {
    // answer_of waits for the answer, so `calls` can be read as soon as this returns, even for a
    // command that runs on another thread.
    auto c = testing::make_call(std::move(name), std::move(body));
    EXPECT_TRUE(table.dispatch(c.request));
    return testing::answer_of(c);
  }
};

TEST_F(OpenerCommands, PathsGoToTheFacilityUnchanged) {
  EXPECT_EQ(call("open_path", R"({"path":" ./x y "})"), "ok:null");
  EXPECT_EQ(call("reveal_in_dir", R"({"path":"/a/b"})"), "ok:null");
  EXPECT_EQ(call("open_path", R"({"path":"/missing"})"),
            R"(err:{"code":"internal","message":"path does not exist: /missing"})");
  EXPECT_EQ(call("reveal_in_dir", R"({"path":"/missing"})"),
            R"(err:{"code":"internal","message":"path does not exist: /missing"})");
  // The first entry has two spaces after "open": one from the recorder and one that starts the
  // path itself, which shows that nothing was trimmed.
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"open  ./x y ", "reveal /a/b", "open /missing", "reveal /missing"}));
  // A wrong argument type is answered with a plain JSON string, not with an object that has a
  // code.
  EXPECT_EQ(call("open_path", R"({"path":7})"),
            "err:" + nlohmann::json("invalid args `path` for command `open_path`: invalid type: integer `7`, expected "
                                    "a string")
                         .dump());
}

TEST_F(OpenerCommands, ChipOpenersPassTheGateFirst) {
  EXPECT_EQ(call("caps_opener_reveal", R"({"pluginId":"ghost","path":"/a"})").substr(0, 32),
            R"(err:{"code":"invalidArgument","m)");
  // The handle is changed after the table was built from it, and the expectations below hold only
  // if commands see that change. The three results differ: a set with "opener" passes, an empty
  // set is refused as permissionDenied, and nullopt stands for an id with no grants at all.
  app.chip_grants = [](std::string_view id) -> std::optional<std::set<std::string>> {
    if (id == "viewer") return std::set<std::string>{"opener"};
    if (id == "plain") return std::set<std::string>{};
    return std::nullopt;
  };
  EXPECT_EQ(call("caps_opener_open", R"({"pluginId":"plain","path":"/a"})").substr(0, 33),
            R"(err:{"code":"permissionDenied","m)");
  EXPECT_TRUE(opener.calls.empty()) << "nothing is opened when the gate refuses";
  EXPECT_EQ(call("caps_opener_open", R"({"pluginId":"viewer","path":"/a"})"), "ok:null");
  EXPECT_EQ(call("caps_opener_reveal", R"({"pluginId":"viewer","path":"/missing"})"),
            R"(err:{"code":"internal","message":"path does not exist: /missing"})");
  EXPECT_EQ(opener.calls, (std::vector<std::string>{"open /a", "reveal /missing"}));
}

TEST_F(OpenerCommands, DataFolderFollowsTheDataRoot) {
  novra::testing::ScratchDir dir;
  ::setenv("NOVRA_DATA_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(call("data_folder"), "ok:" + nlohmann::json(dir.path().string()).dump());
  ::unsetenv("NOVRA_DATA_DIR");
  ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
  // With NOVRA_DATA_DIR unset the folder is "Novra" under XDG_DATA_HOME.
  EXPECT_EQ(call("data_folder"), "ok:" + nlohmann::json((dir / "xdg" / "Novra").string()).dump());
  EXPECT_FALSE(std::filesystem::exists(dir / "xdg")) << "nothing is created";
}

// The system opener runs `gio` from PATH with the path after "--".
TEST(SystemOpener, RunsGioWithArgvOnly) {
  novra::testing::ScratchDir dir;
  std::filesystem::create_directory(dir / "bin");
  // The script writes each argument it gets on a line of its own, so the log shows where one
  // argument ends and the next begins.
  novra::testing::write_file(dir / "bin" / "gio", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$GIO_LOG\"\n");
  ::chmod((dir / "bin" / "gio").c_str(), 0755);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
  ::setenv("GIO_LOG", (dir / "log").c_str(), 1);
  // A shell would split this name at the semicolon and the spaces. It has to arrive as one
  // argument.
  novra::testing::write_file(dir / "-rf; echo hi", "x");

  SystemOpener opener;
  ASSERT_TRUE(opener.open_path(dir / "-rf; echo hi").has_value());
  // The log is read right after open_path returns, so this also relies on `gio` having finished by
  // then.
  EXPECT_EQ(novra::testing::read_file(dir / "log"), "open\n--\n" + (dir / "-rf; echo hi").string() + "\n");
  auto missing = opener.open_path(dir / "nothing-here");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text.starts_with("path does not exist: ")) << missing.error().text;
  ::setenv("PATH", old_path.c_str(), 1);
}

TEST(SystemOpener, FileUris) {
  // Slashes stay, a space becomes %20, a percent sign becomes %25, and the two UTF-8 bytes of the
  // accented letter are escaped one by one as %C3%A9.
  EXPECT_EQ(file_uri("/a b/c%d/\xc3\xa9.txt"), "file:///a%20b/c%25d/%C3%A9.txt");
}

}  // namespace
}  // namespace novra::app
