/*
 * Classifies a file by its name: the stem is lower-cased, cut into tokens and searched from the
 * end for a texture channel, and the remaining tokens form the key shared by the maps of one
 * material. The asset kind comes from the extension, with the channel result as a fallback hint,
 * so vault_texture_role has to run first.
 */
#include "novra-vault/asset_kinds.hpp"

#include <array>
#include <vector>

#include "novra-core/unicode_text.hpp"

namespace novra::vault {
namespace {

struct RoleTokens {
  std::string_view role;
  std::initializer_list<std::string_view> tokens;
};

// No token stands in two rows, so row order has no effect now; role_of_token would give a token
// listed twice to the earlier row.
const std::array<RoleTokens, 12>& role_table() {
  static const std::array<RoleTokens, 12> table = {{
      {"baseColor", {"d", "bc", "col", "color", "albedo", "diffuse", "basecolor"}},
      {"normal", {"n", "nrm", "nor", "nml", "normal"}},
      {"roughness", {"r", "rough", "roughness"}},
      {"metallic", {"m", "metal", "metallic", "metalness"}},
      {"ao", {"ao", "occlusion", "ambientocclusion"}},
      {"height", {"h", "disp", "height", "displacement"}},
      {"emissive", {"e", "emit", "emissive", "emission"}},
      {"specular", {"s", "spec", "specular"}},
      {"opacity", {"alpha", "opacity"}},
      {"orm", {"orm", "arm"}},
      {"rma", {"rma"}},
      {"mra", {"mra"}},
  }};
  return table;
}

std::optional<std::string_view> role_of_token(std::string_view token) {
  for (const RoleTokens& row : role_table())
    for (std::string_view t : row.tokens)
      if (t == token) return row.role;
  return std::nullopt;
}

bool is_separator(char c) { return c == '_' || c == '-' || c == '.' || c == ' '; }

std::vector<std::string> tokens_of(std::string_view stem) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Running i up to the size itself lets the end of the stem close the last token. Doubled
  // separators give no empty token: "wood__d" becomes "wood" and "d".
  for (std::size_t i = 0; i <= stem.size(); ++i) {
    if (i < stem.size() && !is_separator(stem[i])) continue;
    if (i > start) out.emplace_back(stem.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (ext == n) return true;
  return false;
}

}  // namespace

std::optional<TextureRole> vault_texture_role(std::string_view rel_path) {
  std::size_t slash = rel_path.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel_path.substr(0, slash);
  std::string_view name = slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  std::string stem = core::unicode_lower(dot == std::string_view::npos ? name : name.substr(0, dot));
  std::vector<std::string> tokens = tokens_of(stem);
  // "Mats/Oak_BaseColor_4K.png" has the tokens "oak", "basecolor" and "4k". The last names no
  // channel, the second gives baseColor, and the key becomes "mats/oak_4k", the same as for
  // "Mats/Oak_Normal_4K.png".
  for (std::size_t i = tokens.size(); i-- > 0;) {
    auto role = role_of_token(tokens[i]);
    if (!role) continue;
    std::string key;
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      if (j == i) continue;
      if (!key.empty()) key += '_';
      key += tokens[j];
    }
    // The folder keeps equal names in different folders apart. A file called just "normal.png" has
    // the key "mats/" inside Mats and an empty key at the root.
    if (!folder.empty()) key = core::unicode_lower(folder) + "/" + key;
    return TextureRole{std::string(*role), std::move(key)};
  }
  return std::nullopt;
}

core::AssetKind vault_asset_kind(std::string_view ext, bool has_role) {
  using core::AssetKind;
  if (one_of(ext, {"glb", "gltf", "obj", "fbx", "stl"})) return AssetKind::model;
  if (one_of(ext, {"sbsar", "sbs", "spp"})) return AssetKind::substance;
  if (one_of(ext, {"mp4", "mov", "avi", "webm", "mkv", "m4v"})) return AssetKind::video;
  if (ext == "psd") return AssetKind::layered;
  if (ext == "svg") return AssetKind::vector;
  if (ext == "mhpkg") return AssetKind::metahuman;
  // Tested after the extensions above, so "hero_d.fbx" stays a model although "d" names a channel.
  // A tga is a texture even without a role, and an unlisted extension without one falls through to
  // image.
  if (has_role || ext == "tga") return AssetKind::texture;
  return AssetKind::image;
}

}  // namespace novra::vault
