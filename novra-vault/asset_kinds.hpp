#pragma once
// What a file is, read from its name alone: the texture channel a map holds
// (with the key that groups one material's maps) and the asset kind. Neither
// touches the disk; the scan stores both in the index entry.
#include <optional>
#include <string>
#include <string_view>

#include "novra-core/catalog_kinds.hpp"

namespace novra::vault {

struct TextureRole {
  std::string role;          // "baseColor", "normal", ..., "orm", "rma", "mra"
  std::string material_key;  // may be empty
  bool operator==(const TextureRole&) const = default;
};

// From a root-relative, "/"-separated path. The last token of the file stem
// that names a channel wins; folder names never give a role.
std::optional<TextureRole> vault_texture_role(std::string_view rel_path);
// From the lower-cased extension and whether a role was found.
core::AssetKind vault_asset_kind(std::string_view ext, bool has_role);

}  // namespace novra::vault
