#pragma once
// A scratch folder for one test, removed with everything in it at the end.
//
// It lies under the per-user private temporary root (platform's
// make_private_temp_dir), so nothing a test writes sits at a predictable name
// in the shared /tmp. A test that hands the folder to an unprivileged user
// asks for Reach::everyone: the folder is then made by mkdtemp in the system
// temporary folder, where other users can reach it once the test opens its
// mode, still under a random name and 0700 when made.
#include <filesystem>

namespace novra::testing {

class ScratchDir {
 public:
  enum class Reach { owner, everyone };

  explicit ScratchDir(Reach reach = Reach::owner);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace novra::testing
