#pragma once
// Sideloading: the studio's team server decides whether the signed-in
// account may install chip packages picked on this machine.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "novra-core/api_error.hpp"
#include "novra-plugins/package.hpp"
#include "novra-net/http_clients.hpp"

namespace novra::plugins {

// GET <server>/v1/me/can-sideload; only {"canSideload": true} permits.
[[nodiscard]] std::expected<void, core::ApiError> sideload_permission_check(const net::HttpClients& http, std::string_view server_url, std::string_view token);

struct PackageManifestHead {
  std::uint32_t schemaVersion = 0;
  std::string id, version;
};
// The package's root manifest.json, read without unpacking the package.
[[nodiscard]] std::expected<PackageManifestHead, InstallError> read_package_head(std::span<const std::uint8_t> package);

}  // namespace novra::plugins
