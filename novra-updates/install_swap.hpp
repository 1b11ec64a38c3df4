#pragma once
// Installing an update on Linux: the package is a gzip-compressed tar of the
// whole install folder. It is unpacked with the guarded unpacker into a
// folder beside the install, which then trades places with the install in
// one rename (renameat2 with RENAME_EXCHANGE), so the install path holds
// either the old build or the new one at every moment. The old build is
// kept as "<install>.previous" until the new one has started once.
#include <expected>
#include <filesystem>
#include <string_view>

#include "novra-updates/update_error.hpp"

namespace novra::updates {

// The file a system package puts in its install folder.
inline constexpr std::string_view kPackageManagedMark = "package-managed";

[[nodiscard]] bool package_managed_install(const std::filesystem::path& install_dir);

// `program_name` must be an executable file at the top of the package. The
// install folder is replaced whole, so only one named for the program
// ("novra" in its name, in any case) is updated; a shared folder such as
// /usr/bin is refused, and so is a folder that a system package installed
// (it holds kPackageManagedMark): the package manager updates that one.
[[nodiscard]] std::expected<void, UpdateError> install_package(std::string_view package,
                                                              const std::filesystem::path& install_dir,
                                                              std::string_view program_name);

std::filesystem::path previous_install_path(const std::filesystem::path& install_dir);
std::filesystem::path incoming_install_path(const std::filesystem::path& install_dir);

// Run by a start of the program: the build it replaced is no longer needed
// (a folder of this user's, beside an install folder named for the program).
void remove_previous_install(const std::filesystem::path& install_dir);

}  // namespace novra::updates
