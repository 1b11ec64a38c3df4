/*
 * Runs the file-picking commands against a scripted dialog facility instead of real windows. A
 * call is decoded by the command table, reaches the script with its filters, and the scripted
 * path, list or error comes back as answer text. The script also records the filters it was given,
 * which shows whether a malformed call was stopped before a dialog opened. One test holds two
 * dialogs open together to prove that they do not block each other.
 */
#include "src/app/file_dialogs.hpp"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/command/app_commands.hpp"
#include "src/command/command_table.hpp"
#include "src/tests/ipc_test_support.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app {
namespace {

// Answers from a script; remembers the filters it was given.
struct ScriptedDialogs final : shell::FileDialogs {
  // Guards `seen` and `open`, which two pick_file calls change at the same time in the rendezvous
  // test.
  std::mutex mutex;
  std::vector<std::vector<shell::FileFilter>> seen;
  std::optional<std::filesystem::path> file;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> folder;
  bool fail = false;
  // When set, pick_file waits until this many dialogs are open at once and
  // answers with the first filter's name.
  int rendezvous = 0;
  // Only ever goes up, so once the awaited number is reached the condition stays true for a waiter
  // that wakes late.
  int open = 0;
  std::condition_variable cv;

  std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError> pick_file(
      const std::vector<shell::FileFilter>& filters) override {
    std::unique_lock lock(mutex);
    // Recorded before the failure check, so `seen` counts each request that reached the dialog,
    // including those it then refuses.
    seen.push_back(filters);
    if (fail) return std::unexpected(novra::shell::ShellError{"no display"});
    if (rendezvous) {
      ++open;
      cv.notify_all();
      // With a rendezvous of 2, the first call sets `open` to 1 and waits, which releases the
      // mutex. The second can then enter, raise it to 2 and wake the first. If dialogs were served
      // one at a time, the first would wait forever.
      cv.wait(lock, [&] { return open >= rendezvous; });
      // `at(0)` throws on an empty list, so a test that sets a rendezvous has to pass at least one
      // filter.
      return std::filesystem::path("/picked/" + filters.at(0).name);
    }
    return file;
  }
  std::expected<std::vector<std::filesystem::path>, novra::shell::ShellError> pick_files(
      const std::vector<shell::FileFilter>& filters) override {
    std::lock_guard lock(mutex);
    seen.push_back(filters);
    if (fail) return std::unexpected(novra::shell::ShellError{"no display"});
    return files;
  }
  std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError> pick_folder() override {
    if (fail) return std::unexpected(novra::shell::ShellError{"no display"});
    return folder;
  }
  std::expected<std::optional<std::filesystem::path>, novra::shell::ShellError> pick_save_file(
      const std::string&, const std::optional<std::filesystem::path>&) override {
    return std::unexpected(novra::shell::ShellError{"not asked here"});
  }
};

struct FileDialogCommands : ::testing::Test {
  ScriptedDialogs dialogs;
  ::novra::app::testing::OwnedTaskRuntime tasks;
  // The event sink and the managed state are null; the picking commands tested here work without
  // them. The dialogs and the task runtime are declared earlier because this handle points to
  // them.
  AppHandle app{nullptr, nullptr, tasks.get(), &dialogs};
  CommandTable table{app};
  void SetUp() override { register_app_commands(table); }

  std::string call(std::string name, std::string body = "{}") {
    auto c = testing::make_call(std::move(name), std::move(body));
    EXPECT_TRUE(table.dispatch(c.request));
    return testing::answer_of(c);
  }
};

TEST_F(FileDialogCommands, FiltersReachTheDialogInOrder) {
  // A missing, a null and an empty filter list all reach the dialog as no filters. With no file
  // scripted, the answer is null, as for a cancelled dialog.
  for (const char* body : {"{}", R"({"filters":null})", R"({"filters":[]})"}) EXPECT_EQ(call("pick_file", body), "ok:null");
  EXPECT_EQ(call("pick_file", R"({"filters":[["Policies",["pdf","md"]],["Anything",[]]]})"), "ok:null");
  ASSERT_EQ(dialogs.seen.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(dialogs.seen[i].empty());
  ASSERT_EQ(dialogs.seen[3].size(), 2u);
  EXPECT_EQ(dialogs.seen[3][0].name, "Policies");
  EXPECT_EQ(dialogs.seen[3][0].extensions, (std::vector<std::string>{"pdf", "md"}));
  EXPECT_TRUE(dialogs.seen[3][1].extensions.empty()) << "an empty extension list is handed on unchanged";
}

TEST_F(FileDialogCommands, MalformedFiltersAreRefusedBeforeAnyDialog) {
  // Builds the expected refusal for pick_file, so each case below states only the part that
  // differs. The answer is a quoted JSON string.
  auto err = [](std::string text) {
    return "err:" + nlohmann::json("invalid args `filters` for command `pick_file`: " + text).dump();
  };
  // A filter is a pair of a name and a list of extensions. The cases are one element, three
  // elements, an object in place of the pair, and a number among the extensions.
  EXPECT_EQ(call("pick_file", R"({"filters":[["Docs"]]})"), err("invalid length 1, expected a tuple of size 2"));
  EXPECT_EQ(call("pick_file", R"({"filters":[["Docs",["pdf"],"x"]]})"),
            err("invalid length 3, expected fewer elements in array"));
  EXPECT_EQ(call("pick_file", R"({"filters":[{"name":"Docs","extensions":["pdf"]}]})"),
            err("invalid type: map, expected a tuple of size 2"));
  EXPECT_EQ(call("pick_file", R"({"filters":[["Docs",[1]]]})"), err("invalid type: integer `1`, expected a string"));
  EXPECT_EQ(call("pick_files", R"({"filters":"pdf"})"),
            "err:" + nlohmann::json("invalid args `filters` for command `pick_files`: invalid type: string \"pdf\", "
                                    "expected a sequence")
                         .dump());
  EXPECT_TRUE(dialogs.seen.empty());
}

TEST_F(FileDialogCommands, AnswersForChosenAndCancelled) {
  // Nothing is scripted yet, which stands for cancelling: the command for several files answers an
  // empty list, the one for a folder answers null.
  EXPECT_EQ(call("pick_files"), "ok:[]");
  EXPECT_EQ(call("pick_folder"), "ok:null");
  dialogs.file = "/home/u/a b.pdf";
  // Deliberately unsorted, so the answer must keep the order the dialog gave.
  dialogs.files = {"/c/3.md", "/a/1.md", "/b/2.md"};
  dialogs.folder = std::filesystem::path("/data/caf\xe9");  // Latin-1 byte: not UTF-8
  EXPECT_EQ(call("pick_file"), R"(ok:"/home/u/a b.pdf")");
  EXPECT_EQ(call("pick_files"), R"(ok:["/c/3.md","/a/1.md","/b/2.md"])");
  // In UTF-8 0xe9 opens a three-byte sequence that never follows here, so it is replaced by
  // U+FFFD, the bytes ef bf bd. The folder is still answered, but the text no longer names the
  // same path on disk.
  EXPECT_EQ(call("pick_folder"), "ok:\"/data/caf\xef\xbf\xbd\"");
}

// A shell without a display cannot show the dialog: the page hears why
// instead of taking it for the user cancelling.
TEST_F(FileDialogCommands, ADialogThatCannotBeShownIsAnInternalError) {
  dialogs.fail = true;
  const std::string refused = R"(err:{"code":"internal","message":"no display","retryable":false})";
  for (const char* command : {"pick_file", "pick_files", "pick_folder"}) EXPECT_EQ(call(command), refused) << command;
  // Called directly and not through the table, so the error is checked as a typed value before it
  // becomes answer text.
  auto from = dialog_pick_folder_from(app, "/data");
  ASSERT_FALSE(from.has_value());
  EXPECT_EQ(from.error().code, core::ApiErrorCode::internal);
  EXPECT_EQ(from.error().message, "no display");
}

TEST_F(FileDialogCommands, TwoDialogsAtOnceEachGetTheirOwnAnswer) {
  dialogs.rendezvous = 2;
  auto a = testing::make_call("pick_file", R"({"filters":[["first",[]]]})");
  auto b = testing::make_call("pick_file", R"({"filters":[["second",[]]]})");
  // Both requests must be dispatched before either answer is read. Reading the first answer any
  // earlier would wait on a dialog that is itself waiting for the second.
  ASSERT_TRUE(table.dispatch(a.request));
  ASSERT_TRUE(table.dispatch(b.request));
  EXPECT_EQ(testing::answer_of(a), R"(ok:"/picked/first")");
  EXPECT_EQ(testing::answer_of(b), R"(ok:"/picked/second")");
}

TEST(FileDialogs, WithoutTheFacility) {
  // A default handle has no dialog facility, and the call must then return an internal error
  // instead of using a null pointer.
  AppHandle app;
  auto r = dialog_pick_folder(app);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, core::ApiErrorCode::internal);
}

}  // namespace
}  // namespace novra::app
