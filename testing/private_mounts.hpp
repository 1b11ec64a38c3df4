#pragma once
// Disks that fail under a test: a small tmpfs that fills up, a read-only
// bind mount over a folder. Mounting needs root and a mount namespace of its
// own, so that nothing the test mounts is seen elsewhere on the machine and
// nothing stays mounted when the test ends however it ends: the current test
// runs again in a child of this program under `unshare --mount` with private
// propagation, and only that child mounts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "testing/missing_requirement.hpp"

namespace novra::testing {

enum class PrivateMounts {
  inside,       // this process is the child: mount away
  passed,       // the child ran the test and it passed
  failed,       // the child ran the test and it failed (its output went to stderr)
  unavailable,  // no private mount namespace here; `why` says why
};

// Call first in the test body; the test goes on only when `inside` comes
// back, and returns (or skips) otherwise.
PrivateMounts rerun_with_private_mounts(std::string* why = nullptr);

// A mount made inside, undone when it goes so that the scratch folders
// under it can be removed.
class TestMount {
 public:
  // A tmpfs of `bytes` at `at` (made when missing), or `folder` bound over
  // itself read-only. An error text when the mount failed.
  [[nodiscard]] static std::expected<TestMount, std::string> tmpfs(const std::filesystem::path& at, std::uint64_t bytes);
  [[nodiscard]] static std::expected<TestMount, std::string> read_only(const std::filesystem::path& folder);
  TestMount(TestMount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
  TestMount& operator=(TestMount&&) = delete;
  TestMount(const TestMount&) = delete;
  ~TestMount();

 private:
  explicit TestMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

}  // namespace novra::testing

// The usual handling of the rerun in a test body: returns when the child
// decided the test, fails when it failed, skips (fails under CI=true) when
// there is no private mount namespace, and goes on in the child.
#define NOVRA_WITH_PRIVATE_MOUNTS()                                                          \
  do {                                                                                       \
    std::string novra_why_;                                                                  \
    switch (::novra::testing::rerun_with_private_mounts(&novra_why_)) {                      \
      case ::novra::testing::PrivateMounts::inside: break;                                   \
      case ::novra::testing::PrivateMounts::passed: return;                                  \
      case ::novra::testing::PrivateMounts::failed:                                          \
        FAIL() << "the run in a private mount namespace failed (its output is above)";       \
      case ::novra::testing::PrivateMounts::unavailable:                                     \
        NOVRA_REQUIRE_OR_SKIP(std::optional<std::string>(novra_why_));                       \
        return;                                                                              \
    }                                                                                        \
  } while (false)
