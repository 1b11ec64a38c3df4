// Launching studio programs: fake programs on PATH record how they were run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/webint/tests/webint_fixture.hpp"

namespace novra::app::webint {
namespace {

using namespace novra::webint;

namespace fs = std::filesystem;

class AppLaunch : public testing::WebintFixture {
 protected:
  // The chips are declared before start(). "proc:Maya" and "proc:nuke" are granted although
  // neither can be launched, so that a refusal of those names must come from the program table and
  // not from the gate.
  AppLaunch() {
    chip("studio", {"proc:maya", "proc:blender", "proc:painter", "proc:Maya", "proc:nuke"});
    chip("bare", {"proc:blender"});
    start();
    fs::create_directories(bin_);
    fs::create_directories(here_);
  }

  // A program that writes its argument vector, one per line, to `record`.
  void fake_program(const fs::path& path, const fs::path& record) {
    // The script writes to a .tmp file and then renames it, so a reader that waits for the record
    // to appear never sees half of it. $0 comes first, so the record also shows by which path the
    // program was started; a run without arguments leaves exactly one line.
    novra::testing::write_file(path, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                         ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
    // A freshly written file lacks the execute bit, and without it the launch would fail.
    fs::permissions(path, fs::perms::owner_all);
  }
  std::string recorded(const fs::path& record) {
    // The launched program runs on its own, so its record is polled for: 100 tries of 50 ms, about
    // 5 seconds at most. A program that never ran gives a text that no comparison expects.
    for (int i = 0; i < 100 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return fs::exists(record) ? novra::testing::read_file(record) : "(never ran)";
  }
  std::string launch(const std::string& chip_id, const std::string& name) {
    return run("caps_bridge_launch", {{"pluginId", chip_id}, {"name", name}});
  }

  // Both paths are built from the base fixture's dir_, which exists before these members do; the
  // constructor body then creates the directories.
  fs::path bin_ = dir_ / "bin";
  fs::path here_ = dir_ / "cwd";
};

TEST_F(AppLaunch, BareNamesResolveThroughAbsolutePathEntries) {
  fake_program(bin_ / "maya", dir_ / "maya.argv");
  fake_program(here_ / "blender", dir_ / "blender.argv");
  // The fake programs need mv, and nothing else of the system may be found:
  // a real blender may be installed in /usr/bin.
  const fs::path tools = dir_ / "tools";
  fs::create_directories(tools);
  fs::create_symlink("/bin/mv", tools / "mv");
  // PATH holds four entries: the relative "cwd", an empty one, which by convention means the
  // current directory, and two absolute ones. Only "cwd" leads to the fake blender, so finding it
  // would prove that a relative entry was followed.
  novra::testing::ScopedEnv path("PATH", ("cwd::" + bin_.string() + ":" + tools.string()).c_str());
  // The working directory belongs to the whole process, so it is put back before the last checks;
  // the EXPECT macros do not leave the test early, so that line is reached.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());  // "cwd" (relative) and "" would find ./cwd/blender and ./blender
  EXPECT_EQ(launch("studio", "maya"), "ok:null");
  EXPECT_EQ(recorded(dir_ / "maya.argv"), (bin_ / "maya").string() + "\n");
  std::string refused = launch("studio", "blender");
  fs::current_path(before);
  EXPECT_TRUE(refused.starts_with(R"(err:{"code":"io","message":"launch 'blender': )")) << refused;
  EXPECT_FALSE(fs::exists(dir_ / "blender.argv"));
}

TEST_F(AppLaunch, PainterComesFromTheVariableAsOneArgument) {
  // A shell would split this path at the spaces and the semicolon and expand $(id). The record
  // must show the path unchanged as the program's own name, with no arguments after it.
  const fs::path odd = dir_ / "Adobe Painter; touch pwned" / "painter $(id)";
  fs::create_directories(odd.parent_path());
  fake_program(odd, dir_ / "painter.argv");
  {
    novra::testing::ScopedEnv painter("NOVRA_PAINTER", odd.c_str());
    EXPECT_EQ(launch("studio", "painter"), "ok:null");
    EXPECT_EQ(recorded(dir_ / "painter.argv"), odd.string() + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  }
  const std::string missing =
      R"x(err:{"code":"notFound","message":"'painter' is not installed on this machine (no executable at a known install location)","retryable":false})x";
  // An empty value, a directory and a path that does not exist all count as not installed, with
  // the same message.
  for (std::string value : {std::string(), dir_.path().string(), (dir_ / "nothing-here").string()}) {
    novra::testing::ScopedEnv painter("NOVRA_PAINTER", value.c_str());
    EXPECT_EQ(launch("studio", "painter"), missing) << value;
  }
}

TEST_F(AppLaunch, TheGateComesBeforeTheTable) {
  // "maya" is a known name and "Maya" is not, so the table compares case. The chip "bare" is
  // refused by the gate before the table is asked, whether or not the name is known.
  EXPECT_EQ(launch("studio", "Maya"),
            R"(err:{"code":"notFound","message":"'Maya' is not a known launchable process","retryable":false})");
  EXPECT_EQ(launch("studio", "nuke"),
            R"(err:{"code":"notFound","message":"'nuke' is not a known launchable process","retryable":false})");
  EXPECT_EQ(launch("bare", "maya"),
            R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'proc:maya' capability","retryable":false})");
  EXPECT_EQ(launch("bare", "houdini"),
            R"(err:{"code":"permissionDenied","message":"plugin 'bare' did not declare the 'proc:houdini' capability","retryable":false})");
}

}  // namespace
}  // namespace novra::app::webint
