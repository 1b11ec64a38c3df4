/*
 * Checks how folder lookups resolve from environment variables, the passwd entry, a user-dirs.dirs
 * file and a machine-id file. The fixture tests change variables through set(), which remembers
 * the value it first displaces so that TearDown can put it back. The tables alter a variable or a
 * file between calls, so they rely on the lookups reading their source anew instead of caching it.
 * Entry parsing and the machine id take their input as arguments and need no environment.
 */
#include "platform/known_folders.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/file_bytes.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::platform {
namespace {

using Path = std::optional<std::filesystem::path>;

// Sets or clears environment variables for one test and puts the old values
// back afterwards.
class EnvTest : public ::testing::Test {
 protected:
  void set(const char* name, const char* value) {
    // Only the first change of a name is recorded. Saving again on a second set("HOME", ...) would
    // store the test's own value, and TearDown would then restore "/home/artist" instead of the
    // real home.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      // An unset variable is kept as nullopt, apart from "", so that TearDown unsets it again. The
      // text is copied because setenv may invalidate the pointer from getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct XdgCase {
  const char* variable;
  // Relative to HOME; the result expected when the variable holds no absolute path.
  const char* under_home;
  std::function<Path()> lookup;
};

using KnownFolders = EnvTest;

TEST_F(KnownFolders, XdgVariablesWhenAbsoluteElseUnderHome) {
  // Three lookups share XDG_DATA_HOME: roaming and local application data are expected in the same
  // folder.
  const XdgCase cases[] = {
      {"XDG_DATA_HOME", ".local/share", xdg_data_home},
      {"XDG_DATA_HOME", ".local/share", roaming_app_data},
      {"XDG_DATA_HOME", ".local/share", local_app_data},
      {"XDG_CONFIG_HOME", ".config", xdg_config_home},
      {"XDG_CACHE_HOME", ".cache", xdg_cache_home},
  };
  set("HOME", "/home/artist");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    set(c.variable, "/srv/xdg");
    EXPECT_EQ(c.lookup(), Path("/srv/xdg"));
    // The tilde is expanded by shells, not by the file system, so "~/xdg" is a relative path like
    // the first value.
    for (const char* ignored : {"relative/xdg", "", "~/xdg"}) {
      set(c.variable, ignored);
      EXPECT_EQ(c.lookup(), Path(std::filesystem::path("/home/artist") / c.under_home)) << ignored;
    }
    set(c.variable, nullptr);
    EXPECT_EQ(c.lookup(), Path(std::filesystem::path("/home/artist") / c.under_home));
  }
}

TEST_F(KnownFolders, HomeFallsBackToThePasswdEntry) {
  set("HOME", "/home/artist");
  EXPECT_EQ(home_dir(), Path("/home/artist"));

  std::string expected;
  // getent serves as an independent oracle: the sixth field of a passwd line is the home folder.
  // If the pipe or the read fails, expected stays empty and the assertion below ends the test.
  if (FILE* pipe = ::popen(fmt::format("getent passwd {} | cut -d: -f6", ::getuid()).c_str(), "r")) {
    char line[512];
    if (std::fgets(line, sizeof line, pipe)) expected = line;
    ::pclose(pipe);
  }
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  ASSERT_FALSE(expected.empty()) << "getent knows no home for this user";
  // The cast gives the list one element type; a bare nullptr beside string literals would not
  // deduce to const char*.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative"}) {
    set("HOME", unusable);
    EXPECT_EQ(home_dir(), Path(expected));
    set("XDG_CONFIG_HOME", nullptr);
    // The fallback must also carry through to lookups that build on the home folder.
    EXPECT_EQ(xdg_config_home(), Path(std::filesystem::path(expected) / ".config"));
  }
}

TEST_F(KnownFolders, DownloadsFromTheUserDirsFileElseUnderHome) {
  // XDG_CONFIG_HOME points here, so this folder is where user-dirs.dirs is looked up. The first
  // expectation runs before the file exists.
  novra::testing::ScratchDir dir;
  set("HOME", "/home/artist");
  set("XDG_CONFIG_HOME", dir.path().c_str());
  EXPECT_EQ(downloads_dir(), Path("/home/artist/Downloads")) << "no user-dirs.dirs";
  // The first two files give usable values, with $HOME expanded to /home/artist. The relative,
  // unquoted and empty values are unusable and lead to the same default as a missing file.
  struct Case {
    std::string file;
    Path expected;
  } cases[] = {
      {"# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", "/home/artist/Téléchargements"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/data/incoming\"\n", "/data/incoming"},
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", "/home/artist/Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", "/home/artist/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"\"\n", "/home/artist/Downloads"},
  };
  for (const Case& c : cases) {
    novra::testing::write_file(dir.path() / "user-dirs.dirs", c.file);
    EXPECT_EQ(downloads_dir(), c.expected) << c.file;
  }
  // The other user folders by their keys, the same way.
  novra::testing::write_file(dir.path() / "user-dirs.dirs",
                             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_MUSIC_DIRX=\"/x\"\n");
  EXPECT_EQ(xdg_user_dir("DESKTOP", "Desktop"), Path("/home/artist/Schreibtisch"));
  EXPECT_EQ(xdg_user_dir("MUSIC", "Music"), Path("/home/artist/Music")) << "a longer key is another key";
}

TEST_F(KnownFolders, UserDirsEntryLines) {
  // A want of nullopt means no usable entry, and the caller then picks its default. In the third
  // row leading blanks are accepted and the later of two entries wins, giving "/home/u/b". $HOMEX
  // must not be read as $HOME followed by X.
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {"# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", "/home/u/Fetched"},
      {"XDG_DOWNLOAD_DIR=\"/data/dl\"", "/data/dl"},
      {"  XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/u/b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"", std::nullopt},  // the home folder itself: disabled
      {"XDG_DOWNLOAD_DIR=\"relative/dl\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted", std::nullopt},
      {"XDG_DOWNLOADS_DIR=\"/x\"\nXDG_MUSIC_DIR=\"/m\"", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/dl\"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = user_dirs_entry(c.text, "DOWNLOAD", "/home/u");
    // Compared as strings because path equality is looser: "/home/u//Fetched" and
    // "/home/u/Fetched" are equal as paths.
    EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.want) << c.text;
  }
}

TEST_F(KnownFolders, TempAndMachineWideFolders) {
  set("TMPDIR", "/scratch/tmp");
  EXPECT_EQ(temp_dir(), "/scratch/tmp");
  set("TMPDIR", "relative");
  // Unlike the XDG lookups, an unusable value here leads to a fixed folder and not to one under
  // HOME.
  EXPECT_EQ(temp_dir(), "/tmp");
  set("TMPDIR", nullptr);
  EXPECT_EQ(temp_dir(), "/tmp");
  EXPECT_EQ(machine_wide_data(), "/var/lib");
}

TEST(MachineId, TrimsTheFileAndReportsWhatIsWrong) {
  novra::testing::ScratchDir dir;
  struct Case {
    const char* content;  // nullptr: no file
    std::optional<std::string> id;
    int error;
  };
  // Blanks are trimmed at both ends only, so the one inside "abc def" stays. A file with nothing
  // left after trimming is ENODATA, distinct from the ENOENT of a missing one.
  const Case cases[] = {
      {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "3d1219c7c4c5404aaa1f6d2a48adfda4", 0},
      {"  \tabc def\r\n\n", "abc def", 0},
      {"", std::nullopt, ENODATA},
      {" \n\n", std::nullopt, ENODATA},
      {nullptr, std::nullopt, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    const auto file = dir / "machine-id";
    // Clears the file of the previous row, or the nullptr row would read old content. Removing a
    // file that isn't there is no error, so the first row passes too.
    std::filesystem::remove(file);
    if (c.content) novra::testing::write_file(file, c.content);
    auto id = machine_id(file);
    if (c.id) {
      ASSERT_TRUE(id.has_value()) << id.error().message();
      EXPECT_EQ(*id, *c.id);
    } else {
      ASSERT_FALSE(id.has_value());
      EXPECT_EQ(id.error().value(), c.error);
    }
  }
  // Linux lets a folder be opened for reading and fails at the read with EISDIR. That error must
  // come through and not pass for an empty file, which would be ENODATA.
  auto folder = machine_id(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().value(), EISDIR);
}

}  // namespace
}  // namespace novra::platform
