#pragma once
// Version texts of chips and of the engine API: "major[.minor[.patch]]" with
// anything from the first "-" or "+" on ignored.
#include <cstdint>
#include <optional>
#include <string_view>

namespace novra::plugins {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

inline constexpr std::string_view kEngineApiVersion = "0.28.0";

std::optional<Version> parse_version(std::string_view text);
// The range is the lowest version needed, within this build's major version.
bool engine_api_satisfies(std::string_view range);

}  // namespace novra::plugins
