/*
 * Tests the folder swap on real folders in a scratch directory, with small shell scripts as the
 * builds: running the installed script prints its version, which shows the build in place. Each
 * test starts from a 0.3.4 install and calls install_package with a freshly packed archive or a
 * broken one. They then look at three places: the install folder, its ".incoming" sibling and its
 * ".previous" sibling. The last test also restarts a child process into the new build.
 */
#include "novra-updates/install_swap.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "novra-updates/restart.hpp"
#include "novra-updates/tests/signed_package.hpp"
#include "testing/file_bytes.hpp"
#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::updates {
namespace {

namespace fs = std::filesystem;
using novra::testing::read_file;
using novra::testing::write_file;

class InstallSwap : public ::testing::Test {
 protected:
  InstallSwap() {
    write_file(install_ / "novra", "#!/bin/sh\necho 0.3.4\n");
    fs::permissions(install_ / "novra", fs::perms::owner_all);
    // No package holds this file, so its absence after an update proves that the folder was
    // replaced and not merged into.
    write_file(install_ / "old-only.txt", "old");
  }
  std::string run_installed() { return novra::testing::run_program({(install_ / "novra").string()}).out; }

  testing::SignedPackages packages_;
  novra::testing::ScratchDir dir_;
  // Built from dir_, so it must stay declared after it. The folder's name has to contain "novra",
  // or install_package refuses it.
  fs::path install_ = dir_ / "opt/novra";
};

TEST_F(InstallSwap, TheNewBuildTakesThePlaceAndTheOldOneWaits) {
  ASSERT_EQ(run_installed(), "0.3.4\n");
  ASSERT_TRUE(install_package(packages_.package("novra", "0.3.5"), install_, "novra"));
  EXPECT_EQ(run_installed(), "0.3.5\n");
  EXPECT_EQ(read_file(install_ / "share/notes.txt"), "build 0.3.5\n");
  EXPECT_FALSE(fs::exists(install_ / "old-only.txt"));
  EXPECT_EQ(read_file(previous_install_path(install_) / "old-only.txt"), "old");
  // The exchange leaves the old build under the incoming name, and the rename after it frees that
  // name.
  EXPECT_FALSE(fs::exists(incoming_install_path(install_)));

  // A second update replaces the kept build; the first start of the new one drops it.
  ASSERT_TRUE(install_package(packages_.package("novra", "0.3.6"), install_, "novra"));
  EXPECT_EQ(run_installed(), "0.3.6\n");
  // The kept build is now 0.3.5: the 0.3.4 one was cleared just before the second exchange.
  EXPECT_EQ(read_file(previous_install_path(install_) / "share/notes.txt"), "build 0.3.5\n");
  remove_previous_install(install_);
  EXPECT_FALSE(fs::exists(previous_install_path(install_)));
  // A trailing slash leaves the path without a filename; the suffix must still go on the folder's
  // name and not make an entry inside it.
  EXPECT_EQ(previous_install_path(dir_ / "opt/novra/"), dir_ / "opt/novra.previous");
}

TEST_F(InstallSwap, AnUnusablePackageLeavesTheInstallAlone) {
  struct Case {
    const char* name;
    std::string package;
    const char* error_start;
  } cases[] = {
      {"not an archive", "not a tar.gz", "cannot unpack the update: "},
      {"without the program", packages_.package("other-name", "0.3.5"), "the update does not hold the program novra"},
  };
  // The first package fails while unpacking, the second only at the program check, after a full
  // unpack. Both must clear the incoming folder, and neither gets as far as the exchange.
  for (const auto& c : cases) {
    auto installed = install_package(c.package, install_, "novra");
    ASSERT_FALSE(installed) << c.name;
    EXPECT_TRUE(installed.error().message.starts_with(c.error_start)) << installed.error().message;
    EXPECT_EQ(run_installed(), "0.3.4\n") << c.name;
    EXPECT_FALSE(fs::exists(incoming_install_path(install_))) << c.name;
    EXPECT_FALSE(fs::exists(previous_install_path(install_))) << c.name;
  }
  // The name contains "novra", so it passes the name check and fails because the folder does not
  // exist. The relative path below is turned away earlier.
  EXPECT_FALSE(install_package(packages_.package("novra", "0.3.5"), dir_ / "missing-novra", "novra"));
  EXPECT_FALSE(install_package(packages_.package("novra", "0.3.5"), "relative/dir", "novra"));
}

TEST_F(InstallSwap, ASharedFolderIsNeverReplaced) {
  // A program found in a folder that is not its own (as /usr/bin): nothing there is touched.
  const fs::path shared = dir_ / "usr/bin";
  write_file(shared / "novra", "#!/bin/sh\necho 0.3.4\n");
  write_file(shared / "other-tool", "keep");
  // This folder exists and belongs to the user running the test, so in remove_previous_install
  // only the name check on "bin" keeps it from being deleted.
  fs::create_directories(dir_ / "usr/bin.previous");
  write_file(dir_ / "usr/bin.previous/kept", "not ours");
  auto installed = install_package(packages_.package("novra", "0.3.5"), shared, "novra");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            shared.string() + " is not an install folder of Novra's own; update it the way it was installed");
  EXPECT_EQ(read_file(shared / "other-tool"), "keep");
  remove_previous_install(shared);
  EXPECT_EQ(read_file(dir_ / "usr/bin.previous/kept"), "not ours");
}

TEST_F(InstallSwap, AFolderThePackageManagerInstalledIsLeftToIt) {
  // As the Debian package lays it out under /opt: named for the program, with the mark.
  write_file(install_ / "package-managed", "installed by the package manager\n");
  auto installed = install_package(packages_.package("novra", "0.3.5"), install_, "novra");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message,
            install_.string() + " is installed by the package manager; update it the way it was installed");
  EXPECT_EQ(run_installed(), "0.3.4\n");
  EXPECT_EQ(read_file(install_ / "old-only.txt"), "old");
  // The mark is checked before anything is created or cleared, so no sibling folder appears.
  EXPECT_FALSE(fs::exists(incoming_install_path(install_)));
  EXPECT_FALSE(fs::exists(previous_install_path(install_)));
}

TEST_F(InstallSwap, TheRestartedProgramIsTheNewBuild) {
  // A child stands in for the running program: it installs, then restarts
  // itself under the install path, and what runs there prints its version.
  const std::string package = packages_.package("novra", "0.3.5");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves only through exec or _exit, so it never runs the fixture's destructors on the
  // scratch folder it shares with the parent. Exit code 10 means the install failed, 11 that the
  // exec did.
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    if (!install_package(package, install_, "novra")) ::_exit(10);
    (void)exec_program(install_ / "novra", {"novra"});
    ::_exit(11);
  }
  ::close(out[1]);
  // The parent has closed its own write end, otherwise this loop would never see the end of the
  // output. Reading comes before waitpid so that a full pipe cannot leave both processes waiting.
  std::string printed;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(printed, "0.3.5\n");
}

}  // namespace
}  // namespace novra::updates
