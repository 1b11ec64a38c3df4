/*
 * Decides whether an extension is supported by folding its ASCII capitals and searching a fixed
 * list.
 */
#include "novra-assets/extensions.hpp"

#include <algorithm>
#include <array>

namespace novra::assets {

namespace {
// Entries must be lower case: only the queried extension is folded, so a capital here would never
// match.
constexpr std::array<std::string_view, 23> kIndexable = {
    "png", "jpg", "jpeg", "tga", "exr", "hdr", "svg", "psd",
    "glb", "gltf", "obj", "stl", "fbx",
    "sbs", "sbsar", "spp", "mhpkg",
    "mp4", "mov", "avi", "mkv", "m4v", "webm",
};
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool asset_ext_is_indexable(std::string_view ext) {
  if (ext.empty()) return false;
  const std::string folded = ascii_lower(ext);
  return std::ranges::find(kIndexable, std::string_view(folded)) != kIndexable.end();
}

}  // namespace novra::assets
