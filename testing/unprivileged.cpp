/*
 * Gives tests two ways to drop from root to uid 65534. run_as_nobody forks and runs a callable in
 * the child, whose text comes back through a pipe; rerun_as_unprivileged starts the whole program
 * again through setpriv, filtered to the current test, and reports only whether that run
 * succeeded. In the second run the effective uid is no longer 0, so the same call answers not_root
 * and the test body goes on instead of starting yet another process.
 */
#include "testing/unprivileged.hpp"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "testing/run_program.hpp"
#include "testing/scratch_dir.hpp"

namespace novra::testing {

std::optional<std::string> run_as_nobody(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // Groups are dropped before the uid, because a process that has given up root may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody)
      ::_exit(90);
    std::string out = body();
    const char* p = out.data();
    std::size_t left = out.size();
    // A write to a pipe may take only part of the text, so the loop advances by what was accepted.
    while (left > 0) {
      ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) ::_exit(91);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  // The pipe is drained before waitpid: a child with more text than the pipe holds would otherwise
  // block in write and never exit. End of file arrives only because the parent has closed its own
  // write end.
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal, exit code 90 (the drop failed) or 91 (a write failed) discards whatever
  // text had arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

Unprivileged rerun_as_unprivileged() {
  if (::geteuid() != 0) return Unprivileged::not_root;
  // The other user must be able to reach this program (a build in a private
  // folder is out of its reach): every folder on the way needs o+x.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // For /a/b/prog this checks /a/b and then /a; the root folder itself is not checked.
  for (auto dir = self.parent_path(); dir != dir.root_path(); dir = dir.parent_path()) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return Unprivileged::unreachable;
  }
  // The child's own scratch folders go under a cache folder that it owns.
  ScratchDir home(ScratchDir::Reach::everyone);
  if (::chown(home.path().c_str(), kNobody, kNobody) != 0) return Unprivileged::failed;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  auto run = run_program({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "-u",
                          "XDG_RUNTIME_DIR", "XDG_CACHE_HOME=" + home.path().string(), self.string(), filter});
  if (run.succeeded()) return Unprivileged::passed;
  std::cerr << run.out << run.err;
  return Unprivileged::failed;
}

}  // namespace novra::testing
