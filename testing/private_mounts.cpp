/*
 * Runs the current test again in a child that has its own mount namespace, and gives out mounts
 * that undo themselves. The parent checks that such a namespace can be had, starts this same
 * program with a filter for the one test, and turns the child's exit code and output into an
 * answer. A variable in the child's environment tells it to go on with the test instead of
 * starting another child.
 */
#include "testing/private_mounts.hpp"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/run_program.hpp"

namespace novra::testing {
namespace {

constexpr const char* kInsideVariable = "NOVRA_TEST_PRIVATE_MOUNTS";

}  // namespace

PrivateMounts rerun_with_private_mounts(std::string* why) {
  if (const char* inside = std::getenv(kInsideVariable); inside && std::string_view(inside) == "1")
    return PrivateMounts::inside;
  auto unavailable = [&](std::string text) {
    if (why) *why = std::move(text);
    return PrivateMounts::unavailable;
  };
  if (::geteuid() != 0) return unavailable("mounting a small or read-only disk needs root");
  if (!program_available("unshare")) return unavailable("unshare is not installed");
  // Tried with a program that does nothing, so that a refused namespace is not taken for a failed
  // test.
  if (run_program({"unshare", "--mount", "--propagation", "private", "true"}).exit_code != 0)
    return unavailable("no private mount namespace here (unshare --mount failed)");
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto run = run_program({"unshare", "--mount", "--propagation", "private", "env", std::string(kInsideVariable) + "=1",
                          self, filter});
  // A skipped test also exits with 0, so the output decides between passed and skipped.
  if (run.succeeded() && run.out.find("[  SKIPPED ]") == std::string::npos) return PrivateMounts::passed;
  std::cerr << run.out << run.err;
  if (run.succeeded()) return unavailable("the run in a private mount namespace skipped the test");
  return PrivateMounts::failed;
}

std::expected<TestMount, std::string> TestMount::tmpfs(const std::filesystem::path& at, std::uint64_t bytes) {
  std::error_code ec;
  std::filesystem::create_directories(at, ec);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::unexpected("cannot mount a tmpfs at " + at.string() + ": " + std::strerror(errno));
  return TestMount(at);
}

std::expected<TestMount, std::string> TestMount::read_only(const std::filesystem::path& folder) {
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::unexpected("cannot bind " + folder.string() + ": " + std::strerror(errno));
  // Owns the bind from here on, so a failed remount undoes it on return.
  TestMount bound(folder);
  // A first bind ignores the read-only flag; it takes a remount to set it.
  if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
    return std::unexpected("cannot make " + folder.string() + " read-only: " + std::strerror(errno));
  return bound;
}

TestMount::~TestMount() {
  // The path is empty after a move, so a mount is undone once; MNT_DETACH works even while files
  // there are open.
  if (!at_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
}

}  // namespace novra::testing
