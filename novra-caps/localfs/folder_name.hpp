#pragma once
// A chip's proposed name made into one safe folder name: ASCII letters,
// digits, "-", "." and "_" only, 1 to 60 characters, never "." or "..".
#include <string>
#include <string_view>

namespace novra::caps::localfs {

// Unicode white space trimmed; every other character outside the safe set
// becomes one "-"; "-" and "." stripped from both ends; "Plugin" when
// nothing is left; then the first 60 characters.
std::string localfs_folder_name(std::string_view proposed);

}  // namespace novra::caps::localfs
