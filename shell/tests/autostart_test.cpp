/*
 * Exercises turning start at login on and off through a desktop entry file, and the quoting of the
 * command in it. The fixture points XDG_CONFIG_HOME at a temporary folder, so the entry is written
 * there and not in the user's own configuration. One test follows the file from creation to
 * removal, one checks exact Exec text, and one has python3 and sh decode the written line.
 */
#include "shell/autostart.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/private_files.hpp"

namespace novra::shell {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform::make_private_temp_dir("autostart-").value();
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the setenv below may invalidate the pointer from getenv. `saved_`
    // stays empty if the variable was unset, so TearDown can unset it again.
    if (old) saved_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  }
  void TearDown() override {
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root_);
  }
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

TEST_F(AutostartTest, EnableWritesTheDesktopEntryAndDisableRemovesIt) {
  AutostartEntry e{"Novra", "/opt/Novra Studio/bin/novra", {}};
  EXPECT_FALSE(autostart_is_enabled("Novra"));
  // SetUp names the `config` folder but does not create it, so enabling has to make the missing
  // folders too.
  ASSERT_TRUE(autostart_enable(e).has_value());
  const auto file = root_ / "config" / "autostart" / "Novra.desktop";
  EXPECT_EQ(autostart_file("Novra"), file);
  EXPECT_TRUE(autostart_is_enabled("Novra"));
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Novra\nComment=Novra startup script\n"
            "Exec=\"/opt/Novra Studio/bin/novra\"\nStartupNotify=false\nTerminal=false\n");
  // Enabling again replaces the entry instead of failing.
  ASSERT_TRUE(autostart_enable(e).has_value());
  ASSERT_TRUE(autostart_disable("Novra").has_value());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(autostart_is_enabled("Novra"));
  EXPECT_TRUE(autostart_disable("Novra").has_value());  // already off
}

// Two layers of escaping add up. Quoting turns `$` into `\$`, then the entry's value escaping
// doubles the backslash to `\\$`; a single backslash becomes two, then four. The C++ literals
// double each of these once more. `%` is doubled because a lone one would start a field code.
TEST_F(AutostartTest, ExecQuotesReservedCharacters) {
  struct Case {
    std::string program, exec;
  } cases[] = {
      {"/usr/bin/novra", "Exec=\"/usr/bin/novra\""},
      {"/a/100%/novra", "Exec=\"/a/100%%/novra\""},
      {"/a/$HOME/`x`/novra", "Exec=\"/a/\\\\$HOME/\\\\`x\\\\`/novra\""},
      {"/a/\"q\"/novra", "Exec=\"/a/\\\\\"q\\\\\"/novra\""},
      {"/a/back\\slash", "Exec=\"/a/back\\\\\\\\slash\""},
  };
  for (const auto& c : cases) {
    const std::string text = autostart_desktop_text({"Novra", c.program, {}});
    EXPECT_NE(text.find(c.exec + "\n"), std::string::npos) << text;
  }
  EXPECT_NE(autostart_desktop_text({"Novra", "/n", {"--minimized"}}).find("Exec=\"/n\" \"--minimized\"\n"),
            std::string::npos);
}

TEST_F(AutostartTest, ExecLineParsesBackToTheProgram) {
  // Python reads the entry back: desktop-entry value escapes, then the Exec
  // field codes, then the quoting, which sh itself reads back.
  const std::string program = "/opt/we$ird `dir`/100% \"n\"\\ovra";
  ASSERT_TRUE(autostart_enable({"Novra", program, {"--x y"}}).has_value());
  const auto script = root_ / "read_exec.py";
  // The stream is a temporary, closed at the end of this statement, so the script is complete on
  // disk before python3 runs it.
  std::ofstream(script) << R"PY(import configparser, shlex, sys
c = configparser.RawConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1])
e = c['Desktop Entry']['Exec']
out, i = '', 0
while i < len(e):
    if e[i] == '\\' and i + 1 < len(e):
        out += {'\\': '\\', 'n': '\n', 's': ' ', 't': '\t', 'r': '\r'}.get(e[i + 1], e[i + 1]); i += 2
    else:
        out += e[i]; i += 1
out = out.replace('%%', '%')
import subprocess
# The Exec quoting follows the POSIX shell's double quotes.
sys.stdout.write(subprocess.run(['sh', '-c', 'printf "%s\\n" ' + out], capture_output=True, text=True).stdout)
)PY";
  const std::string cmd = "python3 " + script.string() + " " + (root_ / "config/autostart/Novra.desktop").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  // printf puts each argument on its own line, so the second line proves that `--x y` stayed one
  // argument despite its space.
  EXPECT_EQ(out, program + "\n--x y\n");
}

}  // namespace
}  // namespace novra::shell
