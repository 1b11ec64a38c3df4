/*
 * Checks how the state of a Fernhall folder is read from a machine and how its setup script is
 * opened. The first tests call the text helpers directly. The FernhallMachine tests build a fake
 * /etc, home and share under a scratch directory and call status() again after each change, so
 * their steps build on one another and cannot be reordered freely. The last test goes through a
 * fake terminal and compares the command it was given.
 */
#include "novra-media/fernhall_status.hpp"

#include "novra-media/console_launch.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "novra-media/tests/fake_terminal.hpp"
#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "src/tests/owned_task_runtime.hpp"

namespace novra::app::caps {
namespace {

using namespace ::novra::media;  // the engine under test
namespace fs = std::filesystem;
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;

std::string json(const FernhallStatus& s) { return core::json::to_text(s, core::json::Style::Compact).value(); }

TEST(FernhallParts, RootArgument) {
  EXPECT_EQ(fernhall_root_arg("  /mnt/studio/Fernhall \n").value(), "/mnt/studio/Fernhall");
  EXPECT_EQ(fernhall_root_arg("/").value(), "/");
  // The NUL case passes its length, 8, because a plain literal would end at the NUL and leave an
  // ordinary absolute path. The last entry is 4097 characters, slash included.
  for (const std::string& bad : std::vector<std::string>{"Fernhall", "mnt/Fernhall", "", "   ", "/mnt/../etc", "/mnt/Fernhall/..", std::string("/mnt/a\0b", 8),
                          "/" + std::string(4096, 'a')})
    EXPECT_EQ(core::api_error_text(fernhall_root_arg(bad).error()),
              "InvalidArgument: the Fernhall folder must be an absolute path")
        << bad;
  EXPECT_TRUE(fernhall_root_arg("/mnt/a..b/Fernhall").has_value()) << "only a whole \"..\" part is refused";
}

TEST(FernhallParts, ModulePathAndExpansion) {
  ScopedEnv home("HOME", "/home/artist");
  ScopedEnv unset("NOVRA_TEST_UNSET", nullptr);
  // Entries are split at colons and compared whole, after expansion, trimming and dropping a
  // trailing slash on either side. So Fernhall2 does not match Fernhall, a parent folder does not
  // match its child, empty entries match nothing, and a blank folder is in no list.
  struct Case {
    std::string list, folder;
    bool contains;
  } cases[] = {
      {"$HOME/maya/modules: /mnt/studio/Fernhall/ ", "/mnt/studio/Fernhall", true},
      {"${HOME}/maya/modules", "/home/artist/maya/modules/", true},
      {"/mnt/studio/fernhall", "/mnt/studio/Fernhall", false},  // paths keep their case here
      {"/mnt/studio/Fernhall2:/mnt/studio", "/mnt/studio/Fernhall", false},
      {"::", "/mnt", false},
      {"/mnt", "  ", false},
      {"$NOVRA_TEST_UNSET/x", "$NOVRA_TEST_UNSET/x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(module_path_contains(c.list, c.folder), c.contains) << c.list << " / " << c.folder;
  // Braces end a name early, so ${HOME}b becomes /home/artistb. A lone $, an unclosed ${ and a
  // reference to an unset variable pass through as text.
  EXPECT_EQ(expand_env_refs("$HOME/a ${HOME}b $ ${ $NOVRA_TEST_UNSET ${NOVRA_TEST_UNSET}"),
            "/home/artist/a /home/artistb $ ${ $NOVRA_TEST_UNSET ${NOVRA_TEST_UNSET}");
}

TEST(FernhallParts, KeyValueLinesAndSmallFiles) {
  // Keys are lowercased and a later duplicate wins, so 2.4.1 gives way to 2.4.2. Only the first
  // colon splits, which keeps the url value whole; a line with no colon or with a space in its key
  // is dropped.
  EXPECT_EQ(parse_key_value_lines("Version: 2.4.1\r\nBuilt: 2024-05-01 10:00\nno colon here\nbuild: 7\nbad key: x\n"
                                  "url: http://a:b\nversion: 2.4.2\n"),
            (std::map<std::string, std::string>{{"build", "7"}, {"built", "2024-05-01 10:00"}, {"url", "http://a:b"}, {"version", "2.4.2"}}));
  // An empty key is dropped, and 40 characters is the longest key accepted.
  EXPECT_EQ(parse_key_value_lines(":x\n" + std::string(41, 'k') + ": long\n" + std::string(40, 'k') + ": ok\n"),
            (std::map<std::string, std::string>{{std::string(40, 'k'), "ok"}}));
  ScratchDir dir;
  write_file(dir.path() / "fits.txt", std::string(kFernhallTextLimit, 'a'));
  write_file(dir.path() / "big.txt", std::string(kFernhallTextLimit + 1, 'a'));
  // The byte e9 alone at the end is not valid UTF-8, so the whole file is refused.
  write_file(dir.path() / "latin1.txt", "caf\xe9");
  EXPECT_TRUE(read_small_text_file(dir.path() / "fits.txt").has_value());
  EXPECT_EQ(read_small_text_file(dir.path() / "big.txt"), std::nullopt);
  EXPECT_EQ(read_small_text_file(dir.path() / "latin1.txt"), std::nullopt);
  EXPECT_EQ(read_small_text_file(dir.path()), std::nullopt);
}

// A temporary machine (/etc), home and studio share, taken through the states
// of a machine being set up.
class FernhallMachine : public ::testing::Test {
 protected:
  // HOME points into the scratch directory so that $HOME in the files resolves to the same home
  // that places_ names. The two process variables are cleared, or the settings of whoever runs the
  // tests would leak into the results. The share is not created here; the first check relies on
  // that.
  FernhallMachine()
      : home_("HOME", (dir_ / "home").c_str()),
        process_path_("MAYA_MODULE_PATH", nullptr),
        process_dev_("FERNHALL_DEV_ROOT", nullptr),
        places_{dir_ / "etc", dir_ / "home/.config"},
        root_((dir_ / "share/Fernhall").string()) {}

  FernhallStatus status() { return fernhall_status(root_, places_); }

  // Declared first because home_, places_ and root_ build their paths from it during construction.
  ScratchDir dir_;
  ScopedEnv home_, process_path_, process_dev_;
  FernhallPlaces places_;
  std::string root_;
};

TEST_F(FernhallMachine, EachStateOfTheSetup) {
  const std::string share = (dir_ / "share").string();
  // Nothing there yet.
  EXPECT_EQ(json(status()), R"({"root":")" + root_ +
                                R"(","rootExists":false,"hasModuleFile":false,"version":{},"lastSync":{},"modulePathMachine":null,)"
                                R"("modulePathUser":null,"modulePathIncludesRoot":false,"processModulePathIncludesRoot":false,)"
                                R"("loginSyncRegistered":false,"devRoot":")" + share + R"(/fernhall_Dev","devRootExists":false})");

  // The share is mounted, without the module file; its files say what they say.
  write_file(fs::path(root_) / "version.txt", "Version: 2.4.1\nbuild: 7\n");
  write_file(fs::path(root_) / "logs/last_sync_status.txt", "status: ok\nwhen: 2026-12-01 08:00\n");
  FernhallStatus s = status();
  EXPECT_TRUE(s.rootExists);
  EXPECT_FALSE(s.hasModuleFile);
  EXPECT_EQ(s.version, (std::map<std::string, std::string>{{"build", "7"}, {"version", "2.4.1"}}));
  EXPECT_EQ(s.lastSync, (std::map<std::string, std::string>{{"status", "ok"}, {"when", "2026-12-01 08:00"}}));
  EXPECT_FALSE(s.modulePathIncludesRoot);

  // Set at user level only.
  write_file(fs::path(root_) / "studio.mod", "+ studio 2.4 .\n");
  // The quotes are removed for modulePathUser, but the variable and the trailing slash stay there
  // and are only resolved when the list is searched for the root.
  write_file(dir_ / "home/.config/environment.d/50-maya.conf", "# Maya\nMAYA_MODULE_PATH=\"$HOME/maya/modules:" + root_ + "/\"\n");
  s = status();
  EXPECT_TRUE(s.hasModuleFile);
  EXPECT_EQ(s.modulePathMachine, std::nullopt);
  EXPECT_EQ(s.modulePathUser, "$HOME/maya/modules:" + root_ + "/") << "reported as written";
  EXPECT_TRUE(s.modulePathIncludesRoot);
  EXPECT_FALSE(s.processModulePathIncludesRoot);
  EXPECT_FALSE(s.loginSyncRegistered);

  // The sign-in sync is registered; the machine lists another folder; this
  // process was started with the root listed.
  write_file(dir_ / "home/.config/autostart/Fernhall_Sync.desktop", "[Desktop Entry]\nType=Application\nExec=fernhall-sync\n");
  write_file(dir_ / "etc/environment", "PATH=\"/usr/bin\"\nMAYA_MODULE_PATH=/opt/modules\n");
  ScopedEnv own("MAYA_MODULE_PATH", ("/elsewhere:" + root_).c_str());
  s = status();
  EXPECT_TRUE(s.loginSyncRegistered);
  EXPECT_EQ(s.modulePathMachine, "/opt/modules");
  EXPECT_TRUE(s.modulePathIncludesRoot) << "the user level still lists it";
  EXPECT_TRUE(s.processModulePathIncludesRoot);

  // environment.d comes after /etc/environment, in name order.
  write_file(dir_ / "etc/environment.d/10-a.conf", "MAYA_MODULE_PATH=/first\n");
  // The last assignment wins: /opt/modules, then /first, then this one. An export prefix and
  // single quotes are accepted.
  write_file(dir_ / "etc/environment.d/20-b.conf", "export MAYA_MODULE_PATH='" + root_ + "'\n");
  EXPECT_EQ(status().modulePathMachine, root_);
}

// Climbs the order of precedence from the bottom: the default beside the root, the process
// variable, the machine files, then the user files. The lower sources stay in place, so a higher
// one has to win against them.
TEST_F(FernhallMachine, DeveloperFolderSources) {
  const std::string share = (dir_ / "share").string();
  // Trailing slashes are removed before the parent is taken; otherwise the default would land
  // inside the root. The root / has no parent to hold a sibling, so it gets no value.
  EXPECT_EQ(fernhall_status(root_ + "//", places_).devRoot, share + "/fernhall_Dev");
  EXPECT_EQ(fernhall_status("/", places_).devRoot, std::nullopt);
  ScopedEnv own("FERNHALL_DEV_ROOT", "/from/process");
  EXPECT_EQ(status().devRoot, "/from/process");
  write_file(dir_ / "etc/environment", "FERNHALL_DEV_ROOT=/from/machine\n");
  EXPECT_EQ(status().devRoot, "/from/machine");
  fs::create_directories(dir_ / "home/dev");
  write_file(dir_ / "home/.config/environment.d/dev.conf", "FERNHALL_DEV_ROOT=${HOME}/dev\n");
  FernhallStatus s = status();
  EXPECT_EQ(s.devRoot, (dir_ / "home/dev").string());
  EXPECT_TRUE(s.devRootExists);
  // Found but empty after expansion: the default, without asking the machine.
  write_file(dir_ / "home/.config/environment.d/dev.conf", "FERNHALL_DEV_ROOT=\"  \"\n");
  EXPECT_EQ(status().devRoot, share + "/fernhall_Dev");
  // A link is not an existing folder.
  fs::create_directories(dir_ / "share/real_Dev");
  fs::create_directory_symlink(dir_ / "share/real_Dev", dir_ / "share/fernhall_Dev");
  EXPECT_FALSE(status().devRootExists);
}

TEST_F(FernhallMachine, SetupOpensTheScriptInTheTerminal) {
  ::novra::app::testing::OwnedTaskRuntime tasks;
  ::novra::media::testing::FakeTerminal terminal(dir_.path());
  const fs::path script = dir_ / "share/Fernhall/setup/artist/setup.sh";
  // The script is checked before the terminal starts, so a wrong path gives an error and no
  // window.
  auto missing = fernhall_setup(script, tasks.get()->runtime());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(core::api_error_text(missing.error()), "NotFound: The Fernhall setup file was not found at " + script.string());
  EXPECT_FALSE(terminal.opened());

  write_file(script, "echo \"setting up in $(pwd)\"\n");
  auto launched = fernhall_setup(script, tasks.get()->runtime());
  ASSERT_TRUE(launched.has_value()) << launched.error().message;
  EXPECT_EQ(*launched, script);
  auto window = terminal.wait_for_window();
  ASSERT_EQ(window.size(), 11u);
  EXPECT_EQ(window[0], script.parent_path().string());
  // With sh -c, the word after the command text becomes $0 and the rest become $1 and on. The
  // script path therefore arrives as $2, outside the command text.
  EXPECT_EQ(std::vector<std::string>(window.begin() + 1, window.end()),
            (std::vector<std::string>{terminal.program().string(), "-T", "Novra - Fernhall setup", "-e", "/bin/sh", "-c",
                                      console_inner_command(ScriptKind::Shell, script, std::nullopt)[2], "novra-console",
                                      "/bin/sh", script.string()}));
  // The script prints its own working directory, which shows that it really ran in its folder.
  EXPECT_NE(terminal.window_output().find("setting up in " + script.parent_path().string()), std::string::npos)
      << terminal.window_output();
  EXPECT_NE(terminal.window_output().find("finished with exit code 0"), std::string::npos);

  ScopedEnv setting("NOVRA_FERNHALL_SETUP", script.c_str());
  EXPECT_EQ(fernhall_setup_script(), script);
  ScopedEnv unset("NOVRA_FERNHALL_SETUP", nullptr);
  EXPECT_EQ(fernhall_setup_script(), fs::path(kFernhallSetupDefault));
}

}  // namespace
}  // namespace novra::app::caps
