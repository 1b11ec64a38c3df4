#pragma once
// The error of a chip's logic below the host (the ABI, the host functions,
// the manifest, package texts, the chip's HTTP client): the text that ends
// the chip's call or that the host reports. The host's own failures are
// PluginHostError, an installation's InstallError.
#include <string>
#include <string_view>

namespace novra::plugins {

// What a chip's call fails with once it has run past its time limit.
inline constexpr std::string_view kTimeLimitExceeded = "time limit exceeded";

struct PluginError {
  std::string text;

  bool operator==(const PluginError&) const = default;
};

}  // namespace novra::plugins
