#pragma once
// The chip file bundle: one local file plus optional extra members, packed
// into a gzip-compressed GNU tar archive in the per-user temporary root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "novra-core/api_error.hpp"

namespace novra::ingest {

struct BundleMember {
  std::string name;  // relative, "/"-separated, already normalised
  std::string data;
};

// The source file comes first under its bare file name with its own size,
// mtime and mode (0644, or 0444 when read-only); then each member in order.
// The caller deletes the returned file; on failure nothing is left behind.
[[nodiscard]] std::expected<std::filesystem::path, core::ApiError> server_file_bundle(const std::filesystem::path& path,
                                                                        const std::vector<BundleMember>& members);

}  // namespace novra::ingest
