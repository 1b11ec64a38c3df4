/*
 * Tests the names given to transferred files: header and download names, numbered free names,
 * temporary transfer paths, the cleanup of paths left by ended processes, and the choice of the
 * downloads folder. Tests that reach the private temporary root first point XDG_RUNTIME_DIR at a
 * 0700 folder inside their scratch folder, so they leave the user's real one alone. The cleanup
 * test forks a child that really dies, because the cleanup decides by process id.
 */
#include "novra-ingest/transfer_names.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>

#include "testing/file_bytes.hpp"
#include "testing/scoped_env.hpp"
#include "testing/scratch_dir.hpp"
#include "platform/private_files.hpp"
#include "novra-cloud/downloads_folder.hpp"

namespace novra::ingest {
namespace {
using novra::testing::ScopedEnv;
using novra::testing::ScratchDir;
using novra::testing::write_file;
namespace fs = std::filesystem;

// In the first case the two-byte and the three-byte character become one "_" each. Some literals
// are split in two because a hex escape takes in every hex digit that follows: "\x7Fdel" would
// swallow the "de".
TEST(ServerFileNames, HeaderTextIsAsciiAndCutByCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
  } cases[] = {
      {"Caf\xC3\xA9 \xE2\x84\x96" "1", 200, "Caf_ _1"},
      {std::string(250, 'n'), 200, std::string(200, 'n')},
      // Characters, not bytes: three two-byte letters cut to two.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "__"},
      {"tab\there\nnew~", 500, "tab_here_new~"},
      {"\x7F" "del", 10, "_del"},
      {"", 200, ""},
      {"\xFF\xFE" "x", 10, "__x"},  // bytes that are not UTF-8 count one each
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_header_text(c.text, c.limit), c.want) << c.text;
}

// The first case shows the order of steps: trimming, then the part after the last separator,
// "c:d?.txt", then ":" and "?" as "-". "console.txt" stays because only a whole device name
// counts, not its first letters. The last case keeps 200 characters in 201 bytes.
TEST(ServerFileNames, DownloadNamesAreSafe) {
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"  a/b\\c:d?.txt  ", "c-d-.txt"},
      {" . .. . ", "fallback"},
      {"", "fallback"},
      {"con.txt", "_con.txt"},
      {"LPT9", "_LPT9"},
      {"console.txt", "console.txt"},
      {"..hidden..", "hidden"},
      {"a\"b*c<d>e|f", "a-b-c-d-e-f"},
      {"tab\there", "tab-here"},
      {"mod\xC3\xA8le.tar.gz", "mod\xC3\xA8le.tar.gz"},
      {std::string(300, 'x'), std::string(200, 'x')},
      {std::string(199, 'x') + "\xC3\xA9\xC3\xA9", std::string(199, 'x') + "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_download_name(c.name, "fallback"), c.want) << c.name;
}

// Each name is asked for twice, before and after a file takes it. In ".bashrc" the leading dot
// starts no extension, and ".tar.gz" on its own has nothing before the double extension, so it is
// split at its last dot.
TEST(ServerFileNames, FreeNamesCountFromTwoBeforeTheExtension) {
  ScratchDir dir;
  struct Case {
    std::string name;
    std::string second;
  } cases[] = {{"model.tar.gz", "model (2).tar.gz"}, {"MODEL.TAR.GZ", "MODEL (2).TAR.GZ"}, {".bashrc", ".bashrc (2)"},
               {"notes", "notes (2)"},               {"a.b.c", "a.b (2).c"},            {".tar.gz", ".tar (2).gz"}};
  for (const Case& c : cases) {
    EXPECT_EQ(free_path_in_folder(dir.path(), c.name), dir.path() / c.name);
    write_file(dir.path() / c.name, "1");
    EXPECT_EQ(free_path_in_folder(dir.path(), c.name), dir.path() / c.second) << c.name;
  }
  write_file(dir.path() / "model (2).tar.gz", "2");
  EXPECT_EQ(free_path_in_folder(dir.path(), "model.tar.gz"), dir.path() / "model (3).tar.gz");
  // A folder or a dangling link takes the name as much as a file does.
  fs::create_directories(dir.path() / "taken");
  // The target is missing, so a check that follows links would wrongly report "link" as free.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  EXPECT_EQ(free_path_in_folder(dir.path(), "taken"), dir.path() / "taken (2)");
  EXPECT_EQ(free_path_in_folder(dir.path(), "link"), dir.path() / "link (2)");
}

TEST(ServerFileNames, TransferPathsLieInThePrivateRoot) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").c_str());
  auto a = temp_transfer_path("bundle", ".tar.gz");
  auto b = temp_transfer_path("member", "");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parent_path(), *platform::private_temp_root());
  EXPECT_EQ(a->parent_path(), dir.path() / "run" / "novra");
  std::string prefix = "novra-sf-bundle-" + std::to_string(::getpid()) + "-";
  std::string name = a->filename().string();
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  ASSERT_TRUE(name.ends_with(".tar.gz")) << name;
  // What lies between the prefix and the 7 characters of ".tar.gz" must be digits only.
  std::string nanos = name.substr(prefix.size(), name.size() - prefix.size() - 7);
  EXPECT_FALSE(nanos.empty());
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos) << nanos;
  EXPECT_TRUE(b->filename().string().starts_with("novra-sf-member-"));
  EXPECT_FALSE(fs::exists(*a));  // nothing is created
  // The root itself must be open to its owner alone.
  struct stat st {};
  ASSERT_EQ(::stat(a->parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A run killed mid-transfer (kill -9) leaves its bundle and its member
// folder; the next start removes what belongs to ended processes only.
TEST(ServerFileNames, TransfersOfEndedProcessesAreRemoved) {
  ScratchDir dir;
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").c_str());
  const fs::path root = *platform::private_temp_root();

  // The child writes one byte here once its files are made; the parent's read waits for it, so
  // nothing is inspected too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child ends by SIGKILL, so the destructors of its copies of dir and runtime never run and
  // the folder shared with the parent is left alone.
  if (child == 0) {
    auto bundle = temp_transfer_path("bundle", ".tar.gz");
    auto member = temp_transfer_path("member", "");
    if (bundle && member && fs::create_directories(*member)) {
      write_file(*bundle, "half a bundle");
      write_file(*member / "a.png", "x");
    }
    (void)!::write(ready[1], "y", 1);
    ::raise(SIGKILL);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  int status = 0;
  // Also reaps the child. Until then its id still belongs to a zombie, which a liveness check
  // could take for a running process.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string dead = std::to_string(child);

  auto ours = temp_transfer_path("bundle", ".tar.gz");
  ASSERT_TRUE(ours);
  write_file(*ours, "this run's");
  // The parent of the test is a process other than this one that is still running, so its file has
  // to stay.
  const std::string alive = std::to_string(::getppid());
  write_file(root / ("novra-sf-download-" + alive + "-1.tar.gz"), "a running process's");
  write_file(root / "elsewhere.bin", "not ours to judge");
  // The id is that of the dead child, but "x" stands where the digits of the time must begin, so
  // the name has no owner.
  write_file(root / ("novra-sf-bundle-" + dead + "-x.tar.gz"), "not a name we make");
  // The name is well formed and its owner is dead, so only being a link saves it. The file it
  // points to has to survive too.
  fs::create_symlink(*ours, root / ("novra-sf-bundle-" + dead + "-7.tar.gz"));

  std::vector<std::string> left_by_child;
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("novra-sf-bundle-" + dead + "-") || name.starts_with("novra-sf-member-" + dead + "-"))
      left_by_child.push_back(name);
  }
  // Confirms the setup before the cleanup runs, so that a child that failed to write its files is
  // not mistaken for a cleanup fault.
  ASSERT_EQ(left_by_child.size(), 4u) << "the child's bundle and folder, the odd name and the link";

  // The bundle and the member folder; the folder counts once, although it holds a file.
  EXPECT_EQ(remove_ended_transfer_temps(root), 2u);
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root)) left.insert(e.path().filename().string());
  // Compared as a set because a directory lists its entries in no fixed order.
  EXPECT_EQ(left, (std::set<std::string>{ours->filename().string(), "novra-sf-download-" + alive + "-1.tar.gz",
                                         "elsewhere.bin", "novra-sf-bundle-" + dead + "-x.tar.gz",
                                         "novra-sf-bundle-" + dead + "-7.tar.gz"}));
  EXPECT_EQ(temp_transfer_owner("novra-sf-member-42-17"), 42u);
  // An empty tag is refused, and so is a name that ends right after the id.
  EXPECT_EQ(temp_transfer_owner("novra-sf--42-17"), std::nullopt);
  EXPECT_EQ(temp_transfer_owner("novra-sf-bundle-42-"), std::nullopt);
}

// The cases fix the precedence: the entry in user-dirs.dirs wins over USERPROFILE, and USERPROFILE
// over "Downloads" in HOME. An exported XDG_DOWNLOAD_DIR is used when no config folder is given,
// and a relative XDG_CONFIG_HOME is ignored. "$HOME" inside the file is replaced by the HOME of
// the case.
TEST(ServerFileDownloads, LookupOrder) {
  ScratchDir dir;
  write_file(dir.path() / "cfg" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Received\"\n");
  std::string home = (dir.path() / "home").string();
  std::string cfg = (dir.path() / "cfg").string();
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string want;
  } cases[] = {
      {{{"HOME", home}, {"XDG_CONFIG_HOME", cfg}}, home + "/Received"},
      {{{"HOME", home}, {"XDG_CONFIG_HOME", cfg}, {"USERPROFILE", "/win"}}, home + "/Received"},
      {{{"HOME", home}, {"XDG_DOWNLOAD_DIR", "/exported"}}, "/exported"},
      {{{"HOME", home}, {"USERPROFILE", "/win"}}, "/win/Downloads"},
      {{{"HOME", home}}, home + "/Downloads"},
      {{{"HOME", home}, {"XDG_CONFIG_HOME", "relative"}}, home + "/Downloads"},
  };
  for (const Case& c : cases) {
    // Stands in for the process environment, so the result does not depend on the machine running
    // the test.
    auto env = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(cloud::downloads_folder(env), fs::path(c.want));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "home"));  // never created here

  // With nothing at all: the private temporary root, never the shared /tmp.
  fs::create_directories(dir.path() / "run");
  fs::permissions(dir.path() / "run", fs::perms::owner_all);
  // The fallback needs the real variable, since the lookup function passed in below answers
  // nothing.
  ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").c_str());
  auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(cloud::downloads_folder(none), dir.path() / "run" / "novra");
}

}  // namespace
}  // namespace novra::ingest
