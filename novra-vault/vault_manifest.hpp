#pragma once
// The marker of a library root, <library root>/.artistvault/vault.json. It is
// written once by the device that makes the folder a library and never
// rewritten: every device that shares the folder adopts its libraryId.
//
//   {"formatVersion": 1, "libraryId": "<uuid>", "createdAtMs": <ms>,
//    "createdByDevice": "<deviceId>", "createdByUser": "<user>", ...further keys}
//
// All five fields are required, each once; further keys are kept in key order
// and written after them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "novra-core/json_read.hpp"
#include "novra-core/json_write.hpp"

namespace novra::vault {

inline constexpr std::uint32_t kVaultFormatVersion = 1;
inline constexpr std::string_view kVaultFolderName = ".artistvault";
inline constexpr std::string_view kVaultManifestName = "vault.json";

struct VaultManifest {
  std::uint32_t formatVersion = kVaultFormatVersion;
  std::string libraryId;
  std::uint64_t createdAtMs = 0;
  std::string createdByDevice;
  std::string createdByUser;
  std::map<std::string, nlohmann::json> extra;
  bool operator==(const VaultManifest&) const = default;
};

// Only a JSON object is a manifest (not the array form other records accept).
[[nodiscard]] core::json::Result<VaultManifest> read_vault_manifest(core::json::ValueRef v);
void write_json(core::json::Writer& w, const VaultManifest& m);

std::filesystem::path vault_folder(const std::filesystem::path& library_root);
std::filesystem::path vault_manifest_path(const std::filesystem::path& library_root);

}  // namespace novra::vault
