#pragma once
// Where an installation downloads its package from, decided from the
// arguments of install_plugin before any task starts.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "novra-core/api_error.hpp"

namespace novra::plugins {

// Where the cloud keeps chip packages, below its base address.
inline constexpr std::string_view kCloudChipFilesPath = "/storage/v1/object/public/chips/";


struct InstallArgs {
  std::string id, version;
  std::optional<std::string> serverUrl, token, downloadPath, signature;
};

struct InstallSource {
  enum class Kind { team_server, cloud } kind = Kind::team_server;
  std::string url;        // the whole download address
  std::string token;      // team server only
  std::string signature;  // cloud only
};

// The chip id and version must be plain name segments; they are encoded
// into the address all the same. The team server's token goes only to a
// configured team server (`team_servers`, without trailing slashes).
[[nodiscard]] std::expected<InstallSource, core::ApiError> install_source(const InstallArgs& args,
                                                            const std::vector<std::string>& team_servers,
                                                            std::string_view cloud_base_url);

}  // namespace novra::plugins
