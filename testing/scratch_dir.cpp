/*
 * Makes a folder for each object, private or in the system's temporary folder, and deletes it in
 * the destructor, where errors are ignored.
 */
#include "testing/scratch_dir.hpp"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/private_files.hpp"

namespace novra::testing {
namespace fs = std::filesystem;

namespace {

fs::path make_reachable_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "novra-test-XXXXXX").string();
  // mkdtemp writes the random name over the X's in pattern, which is then the path returned.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  return pattern;
}

}  // namespace

ScratchDir::ScratchDir(Reach reach) {
  if (reach == Reach::everyone) {
    path_ = make_reachable_dir();
    return;
  }
  auto made = platform::make_private_temp_dir("test-");
  if (!made) throw std::runtime_error("no private scratch folder: " + made.error().text());
  path_ = *made;
}

ScratchDir::~ScratchDir() {
  // Tests take permissions away from folders inside; give them back so that
  // everything can be removed.
  std::error_code ec;
  // The top folder comes first, as the walk below must be able to open it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // The walk enters a folder on the next increment, after its rights are back. Links are left
    // out because permissions() would follow them out of the scratch folder.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

}  // namespace novra::testing
