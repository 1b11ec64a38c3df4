#pragma once
// Ordering of release versions: "MAJOR.MINOR.PATCH", an optional leading
// "v", an optional "-pre.release" (which sorts before the release itself)
// and an optional "+build" (ignored).
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "novra-updates/update_error.hpp"

namespace novra::updates {

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // the dot-separated parts after "-"
};

[[nodiscard]] std::expected<ReleaseVersion, UpdateError> parse_release_version(std::string_view text);
std::strong_ordering compare_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace novra::updates
